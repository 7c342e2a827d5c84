import { describe, expect, it } from "vitest";
import { defaultLendingRules } from "../../../bridge/lending-records";
import { everyRuleOn } from "../../../bridge/testing/lending-fixtures";
import {
  integerOf,
  sameRules,
  windowSpanNote,
  withProgramAdded,
  withWindowAdded,
} from "./rules-draft";

describe("adding a program name", () => {
  const listed = {
    ...defaultLendingRules(),
    programs: { enabled: true, names: ["Game.exe"], notWhileFullScreen: false },
  };

  it.each([
    { name: "game", added: false },
    { name: "GAME.EXE", added: false },
    { name: "  game.exe  ", added: false },
    { name: "   ", added: false },
    { name: "game.exe.bak", added: true },
    { name: " obs64 ", added: true, as: "obs64" },
  ])("'$name' is added: $added", ({ name, added, as }) => {
    const names = withProgramAdded(listed, name).programs.names;
    expect(names).toEqual(added ? ["Game.exe", as ?? name] : ["Game.exe"]);
  });
});

describe("a window's note", () => {
  it.each([
    { start: "22:00", end: "06:00", note: "跨越午夜，到次日结束" },
    { start: "09:00", end: "00:00", note: "跨越午夜，到次日结束" },
    { start: "00:00", end: "00:00", note: "全天" },
    { start: "00:00", end: "23:59", note: "" },
    // A time being typed has no note yet.
    { start: "22:00", end: "6:0", note: "" },
  ])("$start–$end: '$note'", ({ start, end, note }) => {
    expect(windowSpanNote({ day: "monday", start, end })).toBe(note);
  });
});

describe("a new window", () => {
  it.each([
    { last: undefined, day: "monday" },
    { last: "tuesday", day: "wednesday" },
    { last: "sunday", day: "monday" },
  ] as const)("after $last falls on $day", ({ last, day }) => {
    const rules = defaultLendingRules();
    if (last !== undefined) rules.schedule.windows = [{ day: last, start: "20:00", end: "23:00" }];
    expect(withWindowAdded(rules).schedule.windows.at(-1)).toEqual({
      day,
      start: "09:00",
      end: "17:00",
    });
  });
});

describe("number fields and unsaved changes", () => {
  it.each([
    { text: "12", value: 12 },
    { text: " 7 ", value: 7 },
    { text: "", value: Number.NaN },
    { text: "1.5", value: Number.NaN },
    { text: "-3", value: Number.NaN },
  ])("'$text' reads $value", ({ text, value }) => {
    expect(integerOf(text)).toBe(value);
  });

  it("counts every rule but pause-now, which its buttons set", () => {
    const saved = everyRuleOn();
    expect(sameRules({ ...saved, pause: { mode: "indefinite" } }, saved)).toBe(true);
    expect(sameRules({ ...saved, idle: { enabled: true, minutes: 6 } }, saved)).toBe(false);
  });
});
