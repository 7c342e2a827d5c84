import { describe, expect, it } from "vitest";
import { errorText } from "./error-text";

describe("errorText", () => {
  it.each([
    [new Error("model catalog is empty"), "model catalog is empty"],
    [new TypeError("Failed to fetch"), "Failed to fetch"],
    ["provider process is already active", "provider process is already active"],
    [404, "404"],
    [null, "null"],
  ])("%j reads as %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
