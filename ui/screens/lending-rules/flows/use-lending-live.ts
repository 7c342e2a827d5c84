import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge, Unsubscribe } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import type { LendingSnapshot } from "../../../bridge/lending-records";

export const lendingPollPeriodMs = 2000;

export interface LendingLive {
  snapshot: LendingSnapshot | undefined;
  /** Why the last poll failed; empty once one succeeds. */
  pollError: string;
  /** Shows a snapshot that a command answered with. */
  apply: (snapshot: LendingSnapshot) => void;
}

type LiveBridge = Pick<DesktopBridge, "getLendingSnapshot" | "subscribeProviderEvents">;

/**
 * The engine's state while the screen is shown: a snapshot every two seconds (each one takes
 * fresh readings where the last are older than their source's interval) and every `lending`
 * event between them. Nothing is asked while the screen or the window is hidden. A poll answer
 * that an event or a command's answer overtook is dropped.
 */
export function useLendingLive(bridge: LiveBridge, shown: boolean): LendingLive {
  const [snapshot, setSnapshot] = useState<LendingSnapshot>();
  const [pollError, setPollError] = useState("");
  const generation = useRef(0);

  const apply = useCallback((next: LendingSnapshot) => {
    generation.current += 1;
    setSnapshot(next);
  }, []);

  useEffect(() => {
    if (!shown) return;
    let gone = false;
    let polling = false;
    let unsubscribe: Unsubscribe | undefined;

    const poll = async () => {
      if (gone || polling || document.hidden) return;
      polling = true;
      const asked = generation.current;
      try {
        const answer = await bridge.getLendingSnapshot({ everySource: true });
        if (gone || generation.current !== asked) return;
        setSnapshot(answer);
        setPollError("");
      } catch (error) {
        if (!gone) setPollError(`读取出借状态失败：${errorText(error)}`);
      } finally {
        polling = false;
      }
    };

    bridge
      .subscribeProviderEvents((event) => {
        if (gone || event.type !== "lending") return;
        const { type: _type, ...next } = event;
        apply(next);
      })
      .then(
        (off) => {
          if (gone) void off();
          else unsubscribe = off;
        },
        () => {
          // Without events the poll alone keeps the panel current.
        },
      );
    void poll();
    const timer = setInterval(() => void poll(), lendingPollPeriodMs);
    return () => {
      gone = true;
      clearInterval(timer);
      void unsubscribe?.();
    };
  }, [bridge, shown, apply]);

  return { snapshot, pollError, apply };
}
