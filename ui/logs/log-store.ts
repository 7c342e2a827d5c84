import type { ProviderLogStream } from "../bridge/records";
import { redactLogLine } from "./redact-log-line";

export interface LogEntry {
  /** The `receivedAt` text, a hyphen, and how many entries the store held before this one. */
  id: string;
  stream: ProviderLogStream;
  line: string;
  /** Local time stamp from `formatLocalTimestamp`. */
  receivedAt: string;
}

export interface NewLogLine {
  stream: ProviderLogStream;
  line: string;
  receivedAt: string;
}

export const MAX_LOG_ENTRIES = 500;
export const LOG_RETENTION_MS = 30 * 60 * 1000;
export const LOG_PRUNE_INTERVAL_MS = 60 * 1000;

/** Appends one line, redacted and capped; the oldest entries go once the store is full. */
export function appendLogEntry(entries: readonly LogEntry[], added: NewLogLine): LogEntry[] {
  const entry: LogEntry = {
    id: `${added.receivedAt}-${entries.length}`,
    stream: added.stream,
    line: redactLogLine(added.line),
    receivedAt: added.receivedAt,
  };
  const next = [...entries, entry];
  return next.length > MAX_LOG_ENTRIES ? next.slice(next.length - MAX_LOG_ENTRIES) : next;
}

/**
 * Appends many lines at once with the same result as appending them one by one: the same ids
 * and the same cap. Only the lines that survive the cap are redacted, so a burst of output costs
 * one copy of the list rather than one per line.
 */
export function appendLogEntries(
  entries: readonly LogEntry[],
  added: readonly NewLogLine[],
): LogEntry[] {
  const firstKept = Math.max(0, added.length - MAX_LOG_ENTRIES);
  const appended: LogEntry[] = [];
  for (let index = firstKept; index < added.length; index += 1) {
    const { stream, line, receivedAt } = added[index]!;
    // One by one, the list would hold this many entries before the line is added.
    const heldBefore = Math.min(entries.length + index, MAX_LOG_ENTRIES);
    appended.push({
      id: `${receivedAt}-${heldBefore}`,
      stream,
      line: redactLogLine(line),
      receivedAt,
    });
  }
  const next = entries.concat(appended);
  return next.length > MAX_LOG_ENTRIES ? next.slice(next.length - MAX_LOG_ENTRIES) : next;
}

/**
 * Keeps the entries at most `retentionMs` old at `now`. An entry whose stamp does not parse has
 * no age and stays; only the entry cap removes it.
 */
export function pruneLogEntries(
  entries: readonly LogEntry[],
  now: Date | number,
  retentionMs: number = LOG_RETENTION_MS,
): LogEntry[] {
  const nowMs = typeof now === "number" ? now : now.getTime();
  return entries.filter((entry) => {
    const receivedMs = Date.parse(entry.receivedAt);
    return Number.isNaN(receivedMs) || nowMs - receivedMs <= retentionMs;
  });
}
