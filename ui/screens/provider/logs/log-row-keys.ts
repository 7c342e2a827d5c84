import type { LogEntry } from "../../../logs/log-store";

// An entry's `id` repeats once the store is full (two lines in the same millisecond both count
// 500 entries before them), so rows are keyed by the entry itself: the store keeps the same
// entry object from append to prune until the entry goes, and a row keeps its element, and the
// user's selection in it, for as long as the entry stays in sight.
const keys = new WeakMap<LogEntry, number>();
let lastKey = 0;

export function logRowKey(entry: LogEntry): number {
  let key = keys.get(entry);
  if (key === undefined) {
    lastKey += 1;
    key = lastKey;
    keys.set(entry, key);
  }
  return key;
}
