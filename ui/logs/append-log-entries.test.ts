import { describe, expect, it } from "vitest";
import {
  appendLogEntries,
  appendLogEntry,
  MAX_LOG_ENTRIES,
  type LogEntry,
  type NewLogLine,
} from "./log-store";

const stamp = "2025-01-02T03:04:05.006+08:00";

function lines(count: number, from = 0): NewLogLine[] {
  return Array.from({ length: count }, (_, index) => ({
    stream: index % 3 === 0 ? "stderr" : "stdout",
    // Every seventh line is over the length cap, so redaction is part of the comparison.
    line: index % 7 === 0 ? "x".repeat(16_400) : `line ${from + index}`,
    receivedAt: stamp,
  }));
}

const oneByOne = (entries: LogEntry[], added: NewLogLine[]) =>
  added.reduce(appendLogEntry, entries);

describe("appendLogEntries gives what appending one by one gives", () => {
  it.each([
    { held: 0, added: 3 },
    { held: 498, added: 5 },
    { held: MAX_LOG_ENTRIES, added: 1 },
    { held: 10, added: 1_200 },
    { held: 20, added: 0 },
  ])("$held held, $added added", ({ held, added }) => {
    const before = oneByOne([], lines(held));
    const batch = lines(added, held);
    expect(appendLogEntries(before, batch)).toEqual(oneByOne(before, batch));
  });
});
