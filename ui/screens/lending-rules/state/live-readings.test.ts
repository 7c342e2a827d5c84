import { describe, expect, it } from "vitest";
import type { LendingSnapshot } from "../../../bridge/lending-records";
import { everyRuleOn, pausedSnapshot } from "../../../bridge/testing/lending-fixtures";
import { gpuText, idleText, pauseHolds, powerText, ruleVerdict } from "./live-readings";

describe("reading texts", () => {
  it.each([
    { seconds: 0, shown: "已 0 秒无键鼠操作（来源：Windows）", source: "windows" },
    { seconds: 59.9, shown: "已 59 秒无键鼠操作（来源：GNOME Mutter）", source: "mutter" },
    { seconds: 754, shown: "已 12 分 34 秒无键鼠操作（来源：X11）", source: "x11" },
    { seconds: 7300, shown: "已 2 小时 1 分无键鼠操作（来源：wayland-x）", source: "wayland-x" },
  ])("idle for $seconds s from $source", ({ seconds, source, shown }) => {
    expect(idleText({ seconds, source })).toBe(shown);
  });

  it.each([
    { power: null, shown: "无法读取" },
    { power: { onBattery: false, batterySaver: false }, shown: "外接电源" },
    { power: { onBattery: true, batterySaver: false }, shown: "电池供电" },
    { power: { onBattery: true, batterySaver: true }, shown: "电池供电，省电模式已开启" },
  ])("power $power", ({ power, shown }) => {
    expect(powerText(power)).toBe(shown);
  });

  it.each([
    {
      temperatureCelsius: 61,
      powerPercent: 42.25,
      asleep: false,
      shown: "温度 61 °C · 功耗 42.3 %",
    },
    { temperatureCelsius: null, powerPercent: 100, asleep: false, shown: "温度 — · 功耗 100 %" },
    // A sleeping GPU's last figures are stale; it is not woken to read new ones.
    { temperatureCelsius: 40, powerPercent: 3, asleep: true, shown: "休眠中" },
  ])("GPU $shown", ({ shown, ...reading }) => {
    expect(gpuText({ id: "0", name: "GPU", ...reading })).toBe(shown);
  });
});

describe("a rule's verdict", () => {
  const now = new Date("2026-12-18T00:00:00Z");
  const lending: LendingSnapshot = { ...pausedSnapshot(), phase: "lending", reasons: [] };
  const off = {
    ...everyRuleOn(),
    programs: { enabled: false, names: ["x"], notWhileFullScreen: true },
  };

  const scheduleEmpty: LendingSnapshot = {
    ...lending,
    phase: "paused",
    reasons: [{ code: "schedule_empty", text: "无时段" }],
  };

  it.each([
    { rule: "programs", snapshot: pausedSnapshot(), saved: everyRuleOn(), kind: "holds" },
    { rule: "idle", snapshot: pausedSnapshot(), saved: everyRuleOn(), kind: "allows" },
    // The full-screen switch counts only beside the programs rule.
    { rule: "fullScreen", snapshot: lending, saved: off, kind: "off" },
    { rule: "fullScreen", snapshot: lending, saved: everyRuleOn(), kind: "allows" },
    {
      rule: "battery",
      snapshot: { ...lending, phase: "not_lending" },
      saved: everyRuleOn(),
      kind: "waiting",
    },
    { rule: "battery", snapshot: lending, saved: null, kind: "unknown" },
    // The engine's reasons hold even where the page has no saved rules to read.
    { rule: "gpu", snapshot: pausedSnapshot(), saved: null, kind: "holds" },
    { rule: "schedule", snapshot: scheduleEmpty, saved: everyRuleOn(), kind: "holds" },
  ] as const)("$rule is $kind", ({ rule, snapshot, saved, kind }) => {
    expect(ruleVerdict(rule, snapshot, saved, now).kind).toBe(kind);
  });

  it.each([
    { pause: { mode: "none" }, holds: false },
    { pause: { mode: "indefinite" }, holds: true },
    { pause: { mode: "until", until: "2026-12-18T00:00:01Z" }, holds: true },
    { pause: { mode: "until", until: "2026-12-18T00:00:00Z" }, holds: false },
  ] as const)("pause $pause holds: $holds", ({ pause, holds }) => {
    expect(pauseHolds({ ...everyRuleOn(), pause }, now)).toBe(holds);
  });
});
