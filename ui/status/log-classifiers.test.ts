import { describe, expect, it } from "vitest";
import {
  capacityUnverifiedMessage,
  classifyTaskLine,
  detectCapacityUnverified,
  detectVersionTooOld,
  extractRequiredVersion,
  formatVersionTooOldMessage,
  isDisconnectLine,
  isReadyLine,
  readJsonNumberField,
} from "./log-classifiers";

describe("version too old", () => {
  it.each([
    [
      "PROVIDER_VERSION_TOO_OLD: please upgrade to v0.9.1 now",
      "当前版本过低，请升级到 0.9.1 以上再连接。",
    ],
    [
      "error PROVIDER_VERSION_TOO_OLD {\"min_provider_version\": '1.4.0'}",
      "当前版本过低，请升级到 1.4.0 以上再连接。",
    ],
    [
      "PROVIDER_VERSION_TOO_OLD min_provider_version: '1.4.0'",
      "当前版本过低，请升级到 1.4.0 以上再连接。",
    ],
    ["PROVIDER_VERSION_TOO_OLD", "当前版本过低，请升级后再连接。"],
    ["xPROVIDER_VERSION_TOO_OLDx upgrade to 2.0.0", "当前版本过低，请升级到 2.0.0 以上再连接。"],
  ])("%j gives %j", (line, message) => {
    expect(detectVersionTooOld(line)).toBe(message);
  });

  it.each(["provider_version_too_old upgrade to 1.0.0", "upgrade to 1.0.0"])(
    "%j is no version line (the token is matched in exact case)",
    (line) => {
      expect(detectVersionTooOld(line)).toBeUndefined();
    },
  );

  it("formats the message with and without a version", () => {
    expect(formatVersionTooOldMessage("0.7.0")).toBe("当前版本过低，请升级到 0.7.0 以上再连接。");
    expect(formatVersionTooOldMessage()).toBe("当前版本过低，请升级后再连接。");
  });
});

describe("extractRequiredVersion", () => {
  it.each([
    ["Upgrade To   V1.2.3", "1.2.3"],
    ["upgrade to 1.2.3.4", "1.2.3"],
    ["upgrade to v1.2", undefined],
    ["MIN_PROVIDER_VERSION=2.0.10", "2.0.10"],
    ['"min_provider_version" : "v3.1.4"', "3.1.4"],
    ["Minimum provider version is 0.9.0", "0.9.0"],
    ["minimum provider version 0.9.0", "0.9.0"],
    // The phrasings are tried in order, not by position in the line.
    ["min_provider_version=1.0.0; upgrade to 2.0.0", "2.0.0"],
    ["upgrade to 1.0.0, then upgrade to 2.0.0", "1.0.0"],
    ["nothing here", undefined],
  ])("%j gives %j", (line, version) => {
    expect(extractRequiredVersion(line)).toBe(version);
  });
});

describe("detectCapacityUnverified", () => {
  it.each([
    ["rejected: CONTEXT_CAPACITY_UNVERIFIED", true],
    ['{"code":"CONTEXT_CAPACITY_UNVERIFIED"}', true],
    ["context_capacity_unverified", false],
    ["CONTEXT_CAPACITY_UNVERIFIED_RETRY", false],
    ["XCONTEXT_CAPACITY_UNVERIFIED", false],
  ])("%j: %s", (line, detected) => {
    expect(detectCapacityUnverified(line)).toBe(detected ? capacityUnverifiedMessage : undefined);
  });
});

describe("isReadyLine", () => {
  it.each([
    ["agent.start.ready", true],
    ["2025 INFO AGENT.START.READY node=a", true],
    ["xagent.start.ready", false],
    ["agent.start.ready_later", false],
    ["Agent status:   READY", true],
    ["agent status: readying", false],
    ['agent.lifecycle.transition {"from":"connecting","to":"ready"}', true],
    ["agent.lifecycle.transition {'to' : 'ready'}", true],
    ['agent.lifecycle.transition {to: "ready"}', false],
    ['agent.lifecycle.transition {"to":"degraded"}', false],
    ['{"to":"ready"}', false],
  ])("%j: %s", (line, ready) => {
    expect(isReadyLine(line)).toBe(ready);
  });
});

describe("isDisconnectLine", () => {
  it.each([
    ["agent.stop.start", true],
    ["AGENT.STOP.COMPLETED", true],
    ["agent.stop.requested", false],
    ["agent.capability_check.failed reason=x", true],
    ["relay.disconnect", true],
    ["relay.disconnected", false],
    ["xrelay.disconnect", false],
    ["RELAY_CONNECTION_LOST", true],
    ['relay.connection.state {"from":"open","to":"reconnecting"}', true],
    ['relay.connection.state {"to":"open"}', false],
    ["relay.reconnect.scheduled in 5s", true],
    ["relay.keepalive.timeout", true],
    ["relay.socket.closed", true],
    ["relay.connect.failed", true],
    ["Relay WebSocket error: reset", true],
    ["relay disconnected", true],
    ["agent_disconnected", true],
    ['{"status": "offline"}', true],
    ["status=offline", false],
    ["status: offline", true],
    ["status: offline_soon", false],
    ["agent.lifecycle.transition {'to':'stopping'}", true],
    ['agent.lifecycle.transition {"to":"stopped"}', true],
    ['agent.lifecycle.transition {"to":"degraded"}', true],
    ['agent.lifecycle.transition {"to":"ready"}', false],
    ["task.accepted", false],
  ])("%j: %s", (line, disconnect) => {
    expect(isDisconnectLine(line)).toBe(disconnect);
  });
});

describe("readJsonNumberField", () => {
  it.each([
    ['task.accepted {"activeCount": 2}', "activeCount", 2],
    ['x {"a":{"activeCount":5},"activeCount":1.5} y', "activeCount", 1.5],
    ['{"activeCount":"2"}', "activeCount", undefined],
    ['{"activeCount":1e999}', "activeCount", undefined],
    ['{"other":1}', "activeCount", undefined],
    ['} before {"activeCount":3}', "activeCount", 3],
    ['{"activeCount":3', "activeCount", undefined],
    ["} {", "activeCount", undefined],
    ["no json", "activeCount", undefined],
    ['{"activeCount":2} and {"activeCount":4}', "activeCount", undefined],
    ['{"activeCount": 2} trailing }', "activeCount", undefined],
  ])("%j for %s gives %j", (line, key, value) => {
    expect(readJsonNumberField(line, key)).toBe(value);
  });
});

describe("classifyTaskLine", () => {
  it.each([
    ['task.accepted {"activeCount":0}', { kind: "taskStarted", activeCount: 0 }],
    ["TASK.ACCEPTED id=1", { kind: "taskStarted" }],
    ["task.accepted {broken json}", { kind: "taskStarted" }],
    ["[lease:abc-1]   request started", { kind: "taskStarted" }],
    ["[lease:]  request started", undefined],
    ['task.settled {"remainingActive":2}', { kind: "taskSettled", remainingCount: 2 }],
    ["task.settled", { kind: "taskSettled" }],
    ["[lease:l-9] state -> idle (request settled: ok)", { kind: "taskSettled" }],
    ["[lease:l-9] state -> idle", undefined],
    // The first rule decides.
    [
      'task.accepted then task.settled {"activeCount":3,"remainingActive":1}',
      { kind: "taskStarted", activeCount: 3 },
    ],
    ["subtask.accepted", undefined],
    ["job.task.accepted", { kind: "taskStarted" }],
    ["task.acceptedly", undefined],
  ])("%j gives %j", (line, task) => {
    expect(classifyTaskLine(line)).toEqual(task);
  });
});
