import { describe, expect, it } from "vitest";
import {
  appendLogEntry,
  LOG_RETENTION_MS,
  MAX_LOG_ENTRIES,
  pruneLogEntries,
  type LogEntry,
} from "./log-store";

const stamp = "2025-01-02T03:04:05.006+08:00";

function storeOf(count: number): LogEntry[] {
  let entries: LogEntry[] = [];
  for (let index = 0; index < count; index += 1) {
    entries = appendLogEntry(entries, {
      stream: "stdout",
      line: `line ${index}`,
      receivedAt: stamp,
    });
  }
  return entries;
}

describe("appendLogEntry", () => {
  it("keys each entry by its stamp and the number of entries before it", () => {
    expect(storeOf(4).map((entry) => entry.id)).toEqual([
      `${stamp}-0`,
      `${stamp}-1`,
      `${stamp}-2`,
      `${stamp}-3`,
    ]);
  });

  it("stores the redacted line with its stream and stamp, leaving the given list alone", () => {
    const before = storeOf(1);
    const after = appendLogEntry(before, {
      stream: "system",
      line: "img data:image/png;base64,AAAA",
      receivedAt: stamp,
    });
    expect(after[1]).toEqual({
      id: `${stamp}-1`,
      stream: "system",
      line: "img data:image/png;base64,[REDACTED_IMAGE_BASE64:4 chars]",
      receivedAt: stamp,
    });
    expect(before).toHaveLength(1);
  });

  it("drops the oldest once the store holds 500 entries", () => {
    const full = storeOf(MAX_LOG_ENTRIES);
    expect(full[0]?.line).toBe("line 0");
    const next = appendLogEntry(full, { stream: "stderr", line: "newest", receivedAt: stamp });
    expect(next).toHaveLength(MAX_LOG_ENTRIES);
    expect(next[0]?.line).toBe("line 1");
    expect(next.at(-1)).toMatchObject({ line: "newest", id: `${stamp}-500` });
  });
});

describe("pruneLogEntries", () => {
  const now = Date.parse("2025-01-02T12:00:00.000Z");
  const entryAt = (receivedAt: string): LogEntry => ({
    id: receivedAt,
    stream: "stdout",
    line: "",
    receivedAt,
  });

  it.each([
    { name: "exactly 30 minutes old", receivedAt: "2025-01-02T19:30:00.000+08:00", kept: true },
    { name: "30 minutes and 1 ms old", receivedAt: "2025-01-02T06:29:59.999-05:00", kept: false },
    { name: "a second old", receivedAt: "2025-01-02T11:59:59.000+00:00", kept: true },
    { name: "from the future", receivedAt: "2025-01-02T13:00:00.000+00:00", kept: true },
    { name: "a stamp that does not parse", receivedAt: "yesterday-ish", kept: true },
  ])("$name: kept $kept", ({ receivedAt, kept }) => {
    expect(pruneLogEntries([entryAt(receivedAt)], now)).toHaveLength(kept ? 1 : 0);
  });

  it("keeps the order of the young entries and takes a retention and a Date", () => {
    const entries = [
      "2025-01-02T11:00:00.000Z",
      "2025-01-02T11:58:00.000Z",
      "bad",
      "2025-01-02T11:59:00.000Z",
    ].map(entryAt);
    const young = pruneLogEntries(entries, new Date(now), 90_000);
    expect(young.map((entry) => entry.receivedAt)).toEqual(["bad", "2025-01-02T11:59:00.000Z"]);
    expect(pruneLogEntries(entries, now)).toEqual(entries.slice(1));
    expect(LOG_RETENTION_MS).toBe(30 * 60 * 1000);
  });
});
