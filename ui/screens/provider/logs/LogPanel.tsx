import { Terminal, Trash2 } from "lucide-react";
import { useId } from "react";
import type { LogEntry } from "../../../logs/log-store";
import { LogView } from "./LogView";

export function LogPanel({
  entries,
  onClear,
}: {
  entries: readonly LogEntry[];
  onClear: () => void;
}) {
  const headingId = useId();
  return (
    <section className="panel log-panel">
      <div className="panel-header">
        <h2 id={headingId}>
          <Terminal aria-hidden="true" />
          日志
        </h2>
        <button type="button" className="button-secondary" title="清空日志" onClick={onClear}>
          <Trash2 aria-hidden="true" />
          清空
        </button>
      </div>
      <LogView entries={entries} labelledBy={headingId} />
    </section>
  );
}
