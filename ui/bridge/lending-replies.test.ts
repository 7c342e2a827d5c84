import { describe, expect, it } from "vitest";
import { readLendingEvent, readLendingRulesLoad, readLendingSnapshot } from "./lending-replies";
import { everyRuleOn, pausedSnapshot } from "./testing/lending-fixtures";

/** A copy of `value` with the member at `path` replaced (or removed, for `undefined`). */
function changed(value: unknown, path: (string | number)[], replacement: unknown): unknown {
  const copy: unknown = structuredClone(value);
  let record = copy as Record<string | number, unknown>;
  for (const key of path.slice(0, -1)) record = record[key] as Record<string | number, unknown>;
  const last = path[path.length - 1]!;
  if (replacement === undefined) delete record[last];
  else record[last] = replacement;
  return copy;
}

describe("a lending snapshot reply", () => {
  it("is handed on as the native side wrote it, with a reading of every kind", () => {
    expect(readLendingSnapshot(pausedSnapshot())).toEqual(pausedSnapshot());
  });

  it("leaves out members the page does not know", () => {
    const reply = { ...pausedSnapshot(), engineDebug: { ticks: 3 } };
    expect(readLendingSnapshot(reply)).toEqual(pausedSnapshot());
  });

  it.each([
    {
      fault: "an unknown phase",
      path: ["phase"],
      value: "sleeping",
      error: '出借状态回复无效：`phase` 应为 not_lending、lending、paused 之一，实为 "sleeping"',
    },
    {
      fault: "a missing member",
      path: ["warnings"],
      value: undefined,
      error: "出借状态回复无效：`warnings` 应为数组，实为 缺失",
    },
    {
      fault: "an unknown reason code",
      path: ["reasons", 1, "code"],
      value: "moon_phase",
      error:
        '应为 rules_file、pause_now、schedule_empty、schedule_outside、idle_input、programs、full_screen、battery、gpu 之一，实为 "moon_phase"',
    },
    {
      fault: "a GPU name that is no text",
      path: ["readings", "gpus", 0, "name"],
      value: 4090,
      error: "出借状态回复无效：`readings.gpus[0].name` 应为文本，实为 4090",
    },
    {
      fault: "a temperature that is no number",
      path: ["readings", "gpus", 1, "temperatureCelsius"],
      value: "hot",
      error: '出借状态回复无效：`readings.gpus[1].temperatureCelsius` 应为数字，实为 "hot"',
    },
    {
      fault: "a power source without its battery saver",
      path: ["readings", "power", "batterySaver"],
      value: undefined,
      error: "出借状态回复无效：`readings.power.batterySaver` 应为 true 或 false，实为 缺失",
    },
    {
      fault: "programs as one text",
      path: ["readings", "programs"],
      value: "game.exe",
      error: '出借状态回复无效：`readings.programs` 应为数组，实为 "game.exe"',
    },
    {
      fault: "a resume time that is a number",
      path: ["resumeAt"],
      value: 1_700_000_000,
      error: "出借状态回复无效：`resumeAt` 应为文本，实为 1700000000",
    },
  ])("is refused for $fault, naming the member", ({ path, value, error }) => {
    expect(() => readLendingSnapshot(changed(pausedSnapshot(), path, value))).toThrow(error);
  });

  it("is refused whole when it is no record", () => {
    expect(() => readLendingSnapshot(null)).toThrow("出借状态回复无效：回复 应为对象，实为 null");
  });

  it("as an event keeps its type and says so in its errors", () => {
    expect(readLendingEvent({ type: "lending", ...pausedSnapshot() })).toEqual({
      type: "lending",
      ...pausedSnapshot(),
    });
    expect(() => readLendingEvent({ type: "lending", phase: "paused" })).toThrow(
      /^出借状态事件无效：`reasons`/,
    );
  });
});

describe("a rules load reply", () => {
  const file = "/home/u/.config/com.brindle.vediz/lending-rules.json";

  it.each([
    { name: "readable rules", reply: { file, rules: everyRuleOn(), error: null } },
    {
      name: "a file that cannot be read",
      reply: { file, rules: null, error: `${file}：第 3 行不是 JSON` },
    },
    {
      name: "a pause until a moment",
      reply: {
        file,
        rules: { ...everyRuleOn(), pause: { mode: "until", until: "2026-12-18T08:00:00Z" } },
        error: null,
      },
    },
  ])("hands on $name", ({ reply }) => {
    expect(readLendingRulesLoad(reply)).toEqual(reply);
  });

  it.each([
    {
      path: ["rules", "idle", "minutes"],
      value: 0,
      error: "出借规则回复无效：`rules.idle.minutes` 应为 1 到 120 之间的整数，实为 0",
    },
    {
      path: ["rules", "schedule", "windows", 1, "end"],
      value: "6:00",
      error: '出借规则回复无效：`rules.schedule.windows[1].end` 应为“HH:MM”，实为 "6:00"',
    },
    {
      path: ["rules", "schedule", "windows", 0, "day"],
      value: "Monday",
      error: "出借规则回复无效：`rules.schedule.windows[0].day` 应为 monday、tuesday、",
    },
    {
      path: ["rules", "pause"],
      value: { mode: "until" },
      error: "出借规则回复无效：`rules.pause.until` 应为文本，实为 缺失",
    },
    {
      path: ["rules", "version"],
      value: 2,
      error: "出借规则回复无效：`rules.version` 应为 1 到 1 之间的整数，实为 2",
    },
    {
      path: ["file"],
      value: null,
      error: "出借规则回复无效：`file` 应为文本，实为 null",
    },
  ])("refuses $path set to $value", ({ path, value, error }) => {
    const reply = { file, rules: everyRuleOn(), error: null };
    expect(() => readLendingRulesLoad(changed(reply, path, value))).toThrow(error);
  });
});
