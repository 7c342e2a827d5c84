import type { LogEntry } from "../../logs/log-store";

/**
 * React keys for the shown entries. Entry ids repeat once the store is full and two lines share
 * a millisecond, so a repeated id gets the count of its earlier occurrences appended.
 */
export function logRowKeys(entries: readonly LogEntry[]): string[] {
  const seen = new Map<string, number>();
  return entries.map(({ id }) => {
    const earlier = seen.get(id) ?? 0;
    seen.set(id, earlier + 1);
    return earlier === 0 ? id : `${id}#${earlier}`;
  });
}
