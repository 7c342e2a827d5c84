import { memo, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import type { LogEntry } from "../../../logs/log-store";
import { LOG_STREAM_LABELS } from "../../../status/labels";
import { logRowKey } from "./log-row-keys";
import { LOG_ROW_HEIGHT_PX, logWindow, type LogWindow } from "./log-window";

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

const viewStyle = { "--log-row-height": `${LOG_ROW_HEIGHT_PX}px` } as CSSProperties;

// Until the view has been laid out (or while the screen is hidden, when it measures 0) it is
// taken to be as tall as the window, which it never exceeds by much.
function unmeasuredViewportHeight(): number {
  return typeof window === "undefined" ? 0 : window.innerHeight;
}

function sameWindow(a: LogWindow, b: LogWindow): boolean {
  return a.first === b.first && a.end === b.end;
}

interface ScrolledAway {
  top: number;
  /** The list the user scrolled; any other list is drawn scrolled to its end. */
  entries: readonly LogEntry[];
}

/**
 * The log view always follows the newest line, also after a prune or a clear: each new list is
 * drawn at its end and then scrolled there. Only the rows in sight are in the document, each one
 * line high; a long line runs on to the right, where the view scrolls sideways, and stays whole
 * for selecting and copying.
 */
export function LogView({
  entries,
  labelledBy,
}: {
  entries: readonly LogEntry[];
  labelledBy: string;
}) {
  const viewRef = useRef<HTMLDivElement>(null);
  const [viewportHeight, setViewportHeight] = useState(unmeasuredViewportHeight);
  const [scrolledAway, setScrolledAway] = useState<ScrolledAway | undefined>(undefined);
  const scrollTop = scrolledAway?.entries === entries ? scrolledAway.top : "bottom";
  const shown = logWindow({ rowCount: entries.length, scrollTop, viewportHeight });
  const following = scrollTop === "bottom";
  // For the size observer, which outlives the render that set it up.
  const followingNow = useRef(following);

  useLayoutEffect(() => {
    followingNow.current = following;
  });

  useLayoutEffect(() => {
    const view = viewRef.current;
    if (view !== null) view.scrollTop = view.scrollHeight;
  }, [entries]);

  useLayoutEffect(() => {
    const view = viewRef.current;
    if (view === null) return;
    let hidden = false;
    const measure = () => {
      const height = view.clientHeight;
      if (height === 0) {
        hidden = true;
        return;
      }
      setViewportHeight(height);
      // A hidden view loses its scroll position, and a resized one keeps its top, not its end:
      // either way a view that follows the newest line goes back to it.
      if (hidden || followingNow.current) {
        hidden = false;
        setScrolledAway(undefined);
        view.scrollTop = view.scrollHeight;
      }
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(view);
    return () => observer.disconnect();
  }, []);

  // The view scrolls itself to the end after every redraw; only a scroll that brings other rows
  // into sight, or that leaves the end or comes back to it, needs a redraw of its own.
  const onScroll = () => {
    const view = viewRef.current;
    if (view === null) return;
    const top = view.scrollTop;
    if (top + view.clientHeight >= view.scrollHeight - 1) {
      if (!following) setScrolledAway(undefined);
    } else if (
      following ||
      !sameWindow(shown, logWindow({ rowCount: entries.length, scrollTop: top, viewportHeight }))
    ) {
      setScrolledAway({ top, entries });
    }
  };

  return (
    <div
      className="log-stream"
      ref={viewRef}
      role="log"
      // A flood of output read aloud line by line would drown everything else out.
      aria-live="off"
      aria-labelledby={labelledBy}
      // Focusable so that the keyboard can scroll it.
      tabIndex={0}
      style={viewStyle}
      onScroll={onScroll}
    >
      {entries.length === 0 ? (
        <p className="empty-log">暂无日志。</p>
      ) : (
        <div className="log-rows" style={{ height: entries.length * LOG_ROW_HEIGHT_PX }}>
          <div
            className="log-window"
            style={{ transform: `translateY(${shown.first * LOG_ROW_HEIGHT_PX}px)` }}
          >
            {entries.slice(shown.first, shown.end).map((entry) => (
              <LogRow key={logRowKey(entry)} entry={entry} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
