import { Play, RefreshCw, Square, Upload } from "lucide-react";
import {
  restartButtonTooltip,
  startButtonLabel,
  startButtonTooltip,
  stopButtonTooltip,
  type StartButtonContext,
} from "./supply-buttons";

export interface SupplyToolbarProps {
  start: StartButtonContext;
  onStart(): void;
  onStop(): void;
  onRestart(): void;
}

export function SupplyToolbar({ start, onStart, onStop, onRestart }: SupplyToolbarProps) {
  const { screen } = start;
  const inferring = screen.processing || screen.waiting;
  return (
    <header className="toolbar">
      <h1>供应 Vediz</h1>
      <div className="toolbar-actions">
        <button
          type="button"
          className={inferring ? "button-primary is-inferring" : "button-primary"}
          title={startButtonTooltip(start)}
          disabled={!screen.canStart}
          onClick={onStart}
        >
          {inferring ? (
            <Upload
              className={screen.processing ? "supply-upload-icon" : undefined}
              aria-hidden="true"
            />
          ) : (
            <Play aria-hidden="true" />
          )}
          {startButtonLabel(start)}
        </button>
        <button
          type="button"
          className="button-danger"
          title={stopButtonTooltip(screen)}
          disabled={!screen.canStop}
          onClick={onStop}
        >
          <Square aria-hidden="true" />
          停止
        </button>
        <button
          type="button"
          className="button-secondary"
          title={restartButtonTooltip(screen)}
          disabled={!screen.canRestart}
          onClick={onRestart}
        >
          <RefreshCw aria-hidden="true" />
          重启并应用
        </button>
      </div>
    </header>
  );
}
