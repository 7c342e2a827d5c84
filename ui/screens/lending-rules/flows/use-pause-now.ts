import { useCallback, useState } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import type { LendingPauseDuration, LendingSnapshot } from "../../../bridge/lending-records";

export interface PauseNow {
  pause: (duration: LendingPauseDuration) => Promise<void>;
  resume: () => Promise<void>;
  busy: boolean;
  error: string;
}

/** Pause-now and its end: sent at once, not with the next save. */
export function usePauseNow(
  bridge: Pick<DesktopBridge, "pauseLending" | "resumeLending">,
  onAnswer: (snapshot: LendingSnapshot) => void,
  afterChange: () => Promise<void>,
): PauseNow {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const run = useCallback(
    async (command: () => Promise<LendingSnapshot>) => {
      setBusy(true);
      setError("");
      try {
        onAnswer(await command());
        await afterChange();
      } catch (failure) {
        setError(errorText(failure));
      } finally {
        setBusy(false);
      }
    },
    [onAnswer, afterChange],
  );

  return {
    pause: (duration) => run(() => bridge.pauseLending(duration)),
    resume: () => run(() => bridge.resumeLending()),
    busy,
    error,
  };
}
