import { describe, expect, it } from "vitest";
import { edgeEnabledIndex, nextEnabledIndex } from "./option-navigation";

/** Options from a picture: "o" enabled, "x" disabled. */
const options = (picture: string) => [...picture].map((mark) => ({ disabled: mark === "x" }));

describe("nextEnabledIndex", () => {
  it.each([
    { picture: "", from: -1, step: 1, expected: -1 },
    { picture: "ooo", from: -1, step: 1, expected: 0 },
    { picture: "ooo", from: 0, step: -1, expected: 2 },
    { picture: "ooo", from: 2, step: 1, expected: 0 },
    { picture: "xoo", from: -1, step: 1, expected: 1 },
    { picture: "xoo", from: 1, step: -1, expected: 2 },
    { picture: "oxo", from: 0, step: 1, expected: 2 },
    { picture: "oxx", from: 0, step: 1, expected: 0 },
    { picture: "xxx", from: 0, step: 1, expected: -1 },
    { picture: "xxx", from: -1, step: -1, expected: -1 },
  ] as const)(
    "$picture from $from by $step gives $expected",
    ({ picture, from, step, expected }) => {
      expect(nextEnabledIndex(options(picture), from, step)).toBe(expected);
    },
  );
});

describe("edgeEnabledIndex", () => {
  it.each([
    { picture: "", start: -1, end: -1 },
    { picture: "ooo", start: 0, end: 2 },
    { picture: "xoox", start: 1, end: 2 },
    { picture: "xxx", start: -1, end: -1 },
  ])("$picture: start $start, end $end", ({ picture, start, end }) => {
    expect(edgeEnabledIndex(options(picture), "start")).toBe(start);
    expect(edgeEnabledIndex(options(picture), "end")).toBe(end);
  });
});
