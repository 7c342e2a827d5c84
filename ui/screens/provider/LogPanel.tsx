import { Terminal, Trash2 } from "lucide-react";
import { memo, useLayoutEffect, useRef } from "react";
import type { LogEntry } from "../../logs/log-store";
import { LOG_STREAM_LABELS } from "../../status/labels";

// `receivedAt` is local ISO-8601; characters 12 to 19 are the hours, minutes and seconds.
function timeOfDay(receivedAt: string): string {
  return receivedAt.slice(11, 19);
}

const LogRow = memo(function LogRow({ entry }: { entry: LogEntry }) {
  return (
    <div className={`log-line ${entry.stream}`}>
      <span className="log-time">{timeOfDay(entry.receivedAt)}</span>
      <span className="log-stream-label">{LOG_STREAM_LABELS[entry.stream]}</span>
      <span className="log-text">{entry.line}</span>
    </div>
  );
});

/**
 * The log view always follows the newest line, also after a prune or a clear. Rows are keyed by
 * position: entry ids can repeat once the store is full, and under a flood of output a full view
 * then updates the text of its rows rather than rebuilding them every frame.
 */
function LogView({ entries }: { entries: readonly LogEntry[] }) {
  const viewRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const view = viewRef.current;
    if (view !== null) view.scrollTop = view.scrollHeight;
  }, [entries]);

  return (
    <div className="log-stream" ref={viewRef}>
      {entries.length === 0 ? (
        <p className="empty-log">暂无日志。</p>
      ) : (
        entries.map((entry, index) => <LogRow key={index} entry={entry} />)
      )}
    </div>
  );
}

export function LogPanel({ entries, onClear }: { entries: readonly LogEntry[]; onClear(): void }) {
  return (
    <section className="panel log-panel">
      <div className="panel-header">
        <h2>
          <Terminal aria-hidden="true" />
          日志
        </h2>
        <button type="button" className="button-secondary" title="清空日志" onClick={onClear}>
          <Trash2 aria-hidden="true" />
          清空
        </button>
      </div>
      <LogView entries={entries} />
    </section>
  );
}
