import { describe, expect, it } from "vitest";
import { MAX_LOG_LINE_CHARS, redactLogLine } from "./redact-log-line";

const base64 = (length: number) => "iVBORw0K".repeat(Math.ceil(length / 8)).slice(0, length);

describe("redactLogLine", () => {
  it("replaces an inline image by its length and keeps the rest of the line", () => {
    const line = `before data:image/png;base64,${base64(2000)} after`;
    expect(redactLogLine(line)).toBe(
      "before data:image/png;base64,[REDACTED_IMAGE_BASE64:2000 chars] after",
    );
  });

  it("replaces every image of a line, whatever its subtype", () => {
    const line = `a data:image/svg+xml;base64,${base64(10)}= b data:image/x.icon-1;base64,${base64(3)}`;
    expect(redactLogLine(line)).toBe(
      "a data:image/svg+xml;base64,[REDACTED_IMAGE_BASE64:11 chars] b data:image/x.icon-1;base64,[REDACTED_IMAGE_BASE64:3 chars]",
    );
  });

  it.each([
    "DATA:IMAGE/png;base64,AAAA",
    "data:image/png;base64,",
    "data:text/plain;base64,AAAA",
    "data:image/;base64,AAAA",
  ])("leaves %j alone", (line) => {
    expect(redactLogLine(line)).toBe(line);
  });

  it.each([
    { length: MAX_LOG_LINE_CHARS, cut: 0 },
    { length: MAX_LOG_LINE_CHARS + 1, cut: 1 },
    { length: MAX_LOG_LINE_CHARS + 5000, cut: 5000 },
  ])("caps a line of $length characters, cutting $cut", ({ length, cut }) => {
    const line = "x".repeat(length);
    const expected =
      cut === 0 ? line : `${"x".repeat(MAX_LOG_LINE_CHARS)}...[TRUNCATED:${cut} chars]`;
    expect(redactLogLine(line)).toBe(expected);
  });

  it("counts UTF-16 code units, so a CJK line is capped at the same length", () => {
    const line = "日".repeat(MAX_LOG_LINE_CHARS + 2);
    expect(redactLogLine(line)).toBe(`${"日".repeat(MAX_LOG_LINE_CHARS)}...[TRUNCATED:2 chars]`);
  });

  it("caps after redacting, so a long line that shrinks is kept whole", () => {
    const line = `shot data:image/jpeg;base64,${base64(MAX_LOG_LINE_CHARS * 2)} done`;
    expect(redactLogLine(line)).toBe(
      `shot data:image/jpeg;base64,[REDACTED_IMAGE_BASE64:${MAX_LOG_LINE_CHARS * 2} chars] done`,
    );
  });
});
