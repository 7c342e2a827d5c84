import { useCallback, useEffect, useRef } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import { lendingStateOf } from "../../../status/lending-status";
import { withLending } from "../../../status/provider-activity";
import type { ActivityStore } from "../state/activity-store";

/**
 * Asks the lending engine for its state once the screen is drawn and whenever a flow needs it
 * (a stop that ends a pause, a start no agent followed); between those the `lending` events keep
 * the toolbar current. It does not poll: each snapshot may read the rules' sources, and a laptop's
 * sleeping GPU is not woken for a toolbar. An answer that a `lending` event overtook is dropped.
 */
export function useLendingRefresh(
  bridge: Pick<DesktopBridge, "getLendingSnapshot">,
  store: ActivityStore,
  appendSystemLog: (line: string) => void,
): () => void {
  const gone = useRef(false);
  const refresh = useCallback(() => {
    const before = store.live().lending;
    bridge.getLendingSnapshot().then(
      (snapshot) => {
        if (gone.current || store.live().lending !== before) return;
        store.update((activity) => withLending(activity, lendingStateOf(snapshot)));
      },
      (error: unknown) => {
        if (!gone.current) appendSystemLog(`读取出借状态失败：${errorText(error)}`);
      },
    );
  }, [bridge, store, appendSystemLog]);

  useEffect(() => {
    gone.current = false;
    refresh();
    return () => {
      gone.current = true;
    };
  }, [refresh]);
  return refresh;
}
