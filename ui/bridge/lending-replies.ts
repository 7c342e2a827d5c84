import {
  lendingNoteCodes,
  lendingReasonCodes,
  lendingRuleLimits,
  weekdays,
  type GpuReading,
  type LendingNote,
  type LendingPause,
  type LendingReadings,
  type LendingReason,
  type LendingRulesDocument,
  type LendingRulesLoadResult,
  type LendingSnapshot,
  type ScheduleWindow,
} from "./lending-records";
import type { LendingEvent } from "./records";
import { memberPath, ReplyReader, type MemberPath } from "./reply-reader";

/*
 * The lending replies are read member by member and rebuilt from what was read, so a screen
 * never draws a reply of the wrong shape and nothing the page does not know rides along.
 */

const wallClockTime = /^(?:[01]\d|2[0-3]):[0-5]\d$/;

function readWindow(read: ReplyReader, value: unknown, path: MemberPath): ScheduleWindow {
  const record = read.record(value, path);
  const time = (key: string) => {
    const text = read.member(record, path, key, (v, p) => read.text(v, p));
    return wallClockTime.test(text) ? text : read.fail(memberPath(path, key), "“HH:MM”", text);
  };
  return {
    day: read.member(record, path, "day", (v, p) => read.oneOf(v, p, weekdays)),
    start: time("start"),
    end: time("end"),
  };
}

function readPause(read: ReplyReader, value: unknown, path: MemberPath): LendingPause {
  const record = read.record(value, path);
  const mode = read.member(record, path, "mode", (v, p) =>
    read.oneOf(v, p, ["none", "until", "indefinite"] as const),
  );
  if (mode !== "until") return { mode };
  return { mode, until: read.member(record, path, "until", (v, p) => read.text(v, p)) };
}

function readRules(read: ReplyReader, value: unknown, path: MemberPath): LendingRulesDocument {
  const root = read.record(value, path);
  read.integer(root.version, memberPath(path, "version"), 1, 1);
  const section = (key: string) => read.member(root, path, key, (v, p) => read.record(v, p));
  const at = (key: string) => memberPath(path, key);
  const schedule = section("schedule");
  const idle = section("idle");
  const programs = section("programs");
  const battery = section("battery");
  const gpu = section("gpu");
  const { idleMinutes, temperatureCelsius, powerPercent } = lendingRuleLimits;
  return {
    version: 1,
    schedule: {
      enabled: read.flag(schedule.enabled, memberPath(at("schedule"), "enabled")),
      windows: read.list(schedule.windows, memberPath(at("schedule"), "windows"), (v, p) =>
        readWindow(read, v, p),
      ),
    },
    idle: {
      enabled: read.flag(idle.enabled, memberPath(at("idle"), "enabled")),
      minutes: read.integer(
        idle.minutes,
        memberPath(at("idle"), "minutes"),
        idleMinutes.min,
        idleMinutes.max,
      ),
    },
    programs: {
      enabled: read.flag(programs.enabled, memberPath(at("programs"), "enabled")),
      names: read.list(programs.names, memberPath(at("programs"), "names"), (v, p) =>
        read.text(v, p),
      ),
      notWhileFullScreen: read.flag(
        programs.notWhileFullScreen,
        memberPath(at("programs"), "notWhileFullScreen"),
      ),
    },
    battery: { enabled: read.flag(battery.enabled, memberPath(at("battery"), "enabled")) },
    gpu: {
      enabled: read.flag(gpu.enabled, memberPath(at("gpu"), "enabled")),
      temperatureCelsius: read.integer(
        gpu.temperatureCelsius,
        memberPath(at("gpu"), "temperatureCelsius"),
        temperatureCelsius.min,
        temperatureCelsius.max,
      ),
      powerPercent: read.integer(
        gpu.powerPercent,
        memberPath(at("gpu"), "powerPercent"),
        powerPercent.min,
        powerPercent.max,
      ),
    },
    pause: read.member(root, path, "pause", (v, p) => readPause(read, v, p)),
  };
}

function readReason(read: ReplyReader, value: unknown, path: MemberPath): LendingReason {
  const record = read.record(value, path);
  return {
    code: read.member(record, path, "code", (v, p) => read.oneOf(v, p, lendingReasonCodes)),
    text: read.member(record, path, "text", (v, p) => read.text(v, p)),
  };
}

function readNote(read: ReplyReader, value: unknown, path: MemberPath): LendingNote {
  const record = read.record(value, path);
  return {
    code: read.member(record, path, "code", (v, p) => read.oneOf(v, p, lendingNoteCodes)),
    text: read.member(record, path, "text", (v, p) => read.text(v, p)),
  };
}

function readGpu(read: ReplyReader, value: unknown, path: MemberPath): GpuReading {
  const record = read.record(value, path);
  const optionalNumber = (key: string) =>
    read.member(record, path, key, (v, p) => read.nullable(v, p, (n, q) => read.number(n, q)));
  return {
    id: read.member(record, path, "id", (v, p) => read.text(v, p)),
    name: read.member(record, path, "name", (v, p) => read.text(v, p)),
    temperatureCelsius: optionalNumber("temperatureCelsius"),
    powerPercent: optionalNumber("powerPercent"),
    asleep: read.member(record, path, "asleep", (v, p) => read.flag(v, p)),
  };
}

function readReadings(read: ReplyReader, value: unknown, path: MemberPath): LendingReadings {
  const record = read.record(value, path);
  const optional = <T>(key: string, inner: (value: unknown, path: MemberPath) => T) =>
    read.member(record, path, key, (v, p) => read.nullable(v, p, inner));
  return {
    idle: optional("idle", (v, p) => {
      const idle = read.record(v, p);
      return {
        seconds: read.member(idle, p, "seconds", (n, q) => read.number(n, q)),
        source: read.member(idle, p, "source", (n, q) => read.text(n, q)),
      };
    }),
    programs: optional("programs", (v, p) => read.list(v, p, (n, q) => read.text(n, q))),
    fullScreen: optional("fullScreen", (v, p) => read.flag(v, p)),
    power: optional("power", (v, p) => {
      const power = read.record(v, p);
      return {
        onBattery: read.member(power, p, "onBattery", (n, q) => read.flag(n, q)),
        batterySaver: read.member(power, p, "batterySaver", (n, q) => read.flag(n, q)),
      };
    }),
    gpus: read.member(record, path, "gpus", (v, p) =>
      read.list(v, p, (n, q) => readGpu(read, n, q)),
    ),
  };
}

function readSnapshot(read: ReplyReader, value: unknown): LendingSnapshot {
  const record = read.record(value, "");
  const optionalText = (key: string) =>
    read.member(record, "", key, (v, p) => read.nullable(v, p, (n, q) => read.text(n, q)));
  const notes = (key: string) =>
    read.member(record, "", key, (v, p) => read.list(v, p, (n, q) => readNote(read, n, q)));
  return {
    phase: read.member(record, "", "phase", (v, p) =>
      read.oneOf(v, p, ["not_lending", "lending", "paused"] as const),
    ),
    reasons: read.member(record, "", "reasons", (v, p) =>
      read.list(v, p, (n, q) => readReason(read, n, q)),
    ),
    resumeAt: optionalText("resumeAt"),
    nextChange: optionalText("nextChange"),
    rulesError: optionalText("rulesError"),
    unanswered: notes("unanswered"),
    warnings: notes("warnings"),
    readings: read.member(record, "", "readings", (v, p) => readReadings(read, v, p)),
  };
}

/** The reply of "lending_snapshot" and of the commands that answer with the engine's state. */
export function readLendingSnapshot(value: unknown): LendingSnapshot {
  return readSnapshot(new ReplyReader("出借状态回复无效"), value);
}

/** The payload of a `lending` event on the agent's event channel. */
export function readLendingEvent(value: unknown): LendingEvent {
  return { type: "lending", ...readSnapshot(new ReplyReader("出借状态事件无效"), value) };
}

/**
 * A rules document read with the native side's own prefix, "出借规则无效", for a stand-in that
 * must refuse what the native side refuses.
 */
export function readLendingRulesDocument(value: unknown): LendingRulesDocument {
  return readRules(new ReplyReader("出借规则无效"), value, "");
}

/** The reply of "lending_rules_load". */
export function readLendingRulesLoad(value: unknown): LendingRulesLoadResult {
  const read = new ReplyReader("出借规则回复无效");
  const record = read.record(value, "");
  const optionalText = (key: string) =>
    read.member(record, "", key, (v, p) => read.nullable(v, p, (n, q) => read.text(n, q)));
  return {
    file: read.member(record, "", "file", (v, p) => read.text(v, p)),
    rules: read.member(record, "", "rules", (v, p) =>
      read.nullable(v, p, (n, q) => readRules(read, n, q)),
    ),
    error: optionalText("error"),
  };
}
