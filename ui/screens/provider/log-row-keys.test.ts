import { describe, expect, it } from "vitest";
import type { LogEntry } from "../../logs/log-store";
import { logRowKeys } from "./log-row-keys";

const entry = (id: string): LogEntry => ({ id, stream: "stdout", line: "", receivedAt: "" });

describe("log row keys", () => {
  it("tells apart entries whose ids repeat once the store is full", () => {
    const entries = ["t1-499", "t2-500", "t2-500", "t2-500"].map(entry);
    const keys = logRowKeys(entries);
    expect(new Set(keys).size).toBe(entries.length);
    expect(keys[0]).toBe("t1-499");
  });
});
