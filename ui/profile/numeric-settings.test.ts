import { describe, expect, it } from "vitest";
import { clampNumericSetting, parseNumericInput } from "./numeric-settings";

describe("clampNumericSetting", () => {
  it.each([
    ["maxTotalConcurrency", 5, 2],
    ["maxTotalConcurrency", 0, 1],
    ["maxTotalConcurrency", 1.9, 1],
    ["maxTotalConcurrency", -3.7, 1],
    ["maxP2pConnections", 999.99, 999],
    ["maxP2pConnections", 1001, 1000],
    ["maxP2pConnections", 8, 8],
    ["maxP2pConnections", "2", undefined],
    ["maxP2pConnections", Number.NaN, undefined],
    ["maxP2pConnections", Number.POSITIVE_INFINITY, undefined],
    ["maxP2pConnections", null, undefined],
    ["maxP2pConnections", undefined, undefined],
  ] as const)("%s of %j is %j", (field, value, expected) => {
    expect(clampNumericSetting(field, value)).toBe(expected);
  });
});

describe("parseNumericInput", () => {
  it.each([
    [" 12 ", "maxP2pConnections", 12],
    ["7", "maxTotalConcurrency", 2],
    ["1e2", "maxP2pConnections", 100],
    ["0x10", "maxP2pConnections", 16],
    ["2.5", undefined, 2.5],
    ["-4", undefined, -4],
    ["", "maxP2pConnections", undefined],
    ["   ", undefined, undefined],
    ["12abc", "maxP2pConnections", undefined],
    ["Infinity", undefined, undefined],
  ] as const)("%j for %s gives %j", (text, field, expected) => {
    expect(parseNumericInput(text, field)).toBe(expected);
  });
});
