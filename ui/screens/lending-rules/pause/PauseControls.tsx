import { CirclePause, Play } from "lucide-react";
import type { LendingPause, LendingPauseDuration } from "../../../bridge/lending-records";
import { formatLocalMoment } from "../../../text/local-moment";

export const pauseChoices: readonly { duration: LendingPauseDuration; label: string }[] = [
  { duration: "one_hour", label: "1 小时" },
  { duration: "four_hours", label: "4 小时" },
  { duration: "until_morning", label: "直到明早 08:00" },
  { duration: "until_resumed", label: "直到手动恢复" },
];

export function pauseStatusText(pause: LendingPause, holds: boolean): string {
  if (!holds) return "未暂停";
  return pause.mode === "until"
    ? `已暂停至 ${formatLocalMoment(pause.until)}`
    : "已暂停，直到手动恢复";
}

export interface PauseControlsProps {
  pause: LendingPause;
  /** A pause stands now (an expired one does not). */
  holds: boolean;
  busy: boolean;
  error: string;
  onPause: (duration: LendingPauseDuration) => void;
  onResume: () => void;
}

/** Pause-now: takes effect at once, without saving the rules. */
export function PauseControls({
  pause,
  holds,
  busy,
  error,
  onPause,
  onResume,
}: PauseControlsProps) {
  return (
    <section className="panel pause-panel" aria-labelledby="lending-pause-title">
      <div className="panel-header">
        <h2 id="lending-pause-title">
          <CirclePause aria-hidden="true" />
          暂停出借
        </h2>
        <span className="pause-status" role="status">
          {pauseStatusText(pause, holds)}
        </span>
      </div>
      <div className="pause-buttons" role="group" aria-label="暂停出借的时长">
        {pauseChoices.map(({ duration, label }) => (
          <button
            key={duration}
            type="button"
            className="button-secondary"
            disabled={busy}
            onClick={() => onPause(duration)}
          >
            {label}
          </button>
        ))}
      </div>
      {holds && (
        <button type="button" className="button-primary" disabled={busy} onClick={onResume}>
          <Play aria-hidden="true" />
          恢复出借
        </button>
      )}
      {error !== "" && (
        <p className="rules-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
