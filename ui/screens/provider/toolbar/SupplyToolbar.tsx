import { CirclePause, Play, RefreshCw, Square, Upload } from "lucide-react";
import { useLayoutEffect, useRef, useState, type FocusEvent, type RefObject } from "react";
import { pauseReasonsText, resumeText } from "../../../status/lending-status";
import {
  restartButtonTooltip,
  startButtonLabel,
  startButtonTooltip,
  stopButtonTooltip,
  type StartButtonContext,
} from "./supply-buttons";

export interface SupplyToolbarProps {
  start: StartButtonContext;
  onStart: () => void;
  onStop: () => void;
  onRestart: () => void;
}

/**
 * Keeps the keyboard focus in the toolbar while its buttons switch on and off. A focused button
 * that becomes disabled would drop the focus to the page; instead the toolbar holds it until the
 * next step's button is enabled (stop once the agent runs, start once it has stopped) and hands
 * it on. A focus the user has moved elsewhere in the meantime is left alone.
 */
function useToolbarFocus(
  toolbar: RefObject<HTMLElement | null>,
  nextSteps: readonly RefObject<HTMLButtonElement | null>[],
  enabled: readonly boolean[],
) {
  const lastFocused = useRef<HTMLButtonElement | null>(null);
  const buttonStates = enabled.join(" ");

  useLayoutEffect(() => {
    const holder = toolbar.current;
    const lost = lastFocused.current;
    const active = document.activeElement;
    const holding = holder !== null && active === holder;
    const dropped =
      lost !== null &&
      lost.disabled &&
      (active === lost || active === null || active === document.body);
    if (!holding && !dropped) return;
    const next = nextSteps.map((step) => step.current).find((button) => button?.disabled === false);
    if (next !== undefined && next !== null) next.focus();
    else if (!holding) holder?.focus();
  }, [toolbar, nextSteps, buttonStates]);

  return {
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (event.target instanceof HTMLButtonElement) lastFocused.current = event.target;
    },
    onBlur: (event: FocusEvent<HTMLElement>) => {
      // Disabling blurs the button in some engines; only a blur of an enabled one is the user's.
      if (event.target === lastFocused.current && !lastFocused.current.disabled) {
        lastFocused.current = null;
      }
    },
  };
}

/** Why lending is paused and when it resumes, beside the title; the start button says "paused". */
function PauseDetails({ reasons, resumes }: { reasons: string; resumes: string }) {
  return (
    <>
      {reasons !== "" && <span className="toolbar-pause-reasons">{reasons}</span>}
      {resumes !== "" && <span className="toolbar-pause-resume">{resumes}</span>}
    </>
  );
}

export function SupplyToolbar({ start, onStart, onStop, onRestart }: SupplyToolbarProps) {
  const { screen, lending } = start;
  const inferring = !screen.paused && (screen.processing || screen.waiting);
  const toolbarRef = useRef<HTMLElement>(null);
  const startRef = useRef<HTMLButtonElement>(null);
  const stopRef = useRef<HTMLButtonElement>(null);
  const [nextSteps] = useState(() => [stopRef, startRef]);
  const focus = useToolbarFocus(toolbarRef, nextSteps, [
    screen.canStart,
    screen.canStop,
    screen.canRestart,
  ]);
  return (
    <header
      ref={toolbarRef}
      className="toolbar"
      tabIndex={-1}
      onFocus={focus.onFocus}
      onBlur={focus.onBlur}
    >
      <div className="toolbar-heading">
        <h1>供应 Vediz</h1>
        <div className="toolbar-pause" role="status">
          {screen.paused && lending !== undefined && (
            <PauseDetails
              reasons={pauseReasonsText(lending.reasons)}
              resumes={resumeText(lending.resumeAt)}
            />
          )}
        </div>
      </div>
      <div className="toolbar-actions">
        <button
          ref={startRef}
          type="button"
          className={inferring ? "button-primary is-inferring" : "button-primary"}
          title={startButtonTooltip(start)}
          disabled={!screen.canStart}
          onClick={onStart}
        >
          {screen.paused ? (
            <CirclePause aria-hidden="true" />
          ) : inferring ? (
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
          ref={stopRef}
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
