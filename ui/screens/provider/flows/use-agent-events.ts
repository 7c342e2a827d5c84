import { useEffect, type RefObject } from "react";
import type { DesktopBridge, Unsubscribe } from "../../../bridge/desktop-bridge";
import { applyProcessSnapshot } from "../state/activity-changes";
import type { ActivityStore } from "../state/activity-store";

export const snapshotPollPeriodMs = 2000;

/**
 * Folds the agent's events into the activity and polls the process snapshot beside them, so a
 * missed event is made good within one period. A snapshot answer that arrives after any event or
 * local request is stale and dropped; no poll runs while a start is on its way, since a snapshot
 * taken before the agent exists would undo "starting".
 */
export function useAgentEvents(
  bridge: DesktopBridge,
  store: ActivityStore,
  startInFlight: RefObject<boolean>,
): void {
  useEffect(() => {
    let gone = false;
    let polling = false;
    let unsubscribe: Unsubscribe | undefined;

    const poll = async () => {
      if (gone || polling || startInFlight.current) return;
      polling = true;
      const sequence = store.live().eventSequence;
      try {
        const snapshot = await bridge.getProviderProcessSnapshot();
        if (gone || store.live().eventSequence !== sequence) return;
        store.update((activity) => applyProcessSnapshot(activity, snapshot));
      } catch {
        // The next tick asks again.
      } finally {
        polling = false;
      }
    };
    const pollIfVisible = () => {
      if (!document.hidden) void poll();
    };

    bridge
      .subscribeProviderEvents((event) => {
        if (gone) return;
        store.receive(event);
      })
      .then(
        (off) => {
          if (gone) {
            void off();
            return;
          }
          unsubscribe = off;
          void poll();
        },
        () => {
          // Without events the poll alone keeps the status current.
        },
      );

    const timer = setInterval(pollIfVisible, snapshotPollPeriodMs);
    window.addEventListener("focus", pollIfVisible);
    document.addEventListener("visibilitychange", pollIfVisible);
    return () => {
      gone = true;
      clearInterval(timer);
      window.removeEventListener("focus", pollIfVisible);
      document.removeEventListener("visibilitychange", pollIfVisible);
      void unsubscribe?.();
    };
  }, [bridge, store, startInFlight]);
}
