import { useEffect } from "react";
import { LOG_PRUNE_INTERVAL_MS } from "../../../logs/log-store";
import { withLogsPruned } from "../state/activity-changes";
import type { ActivityStore } from "../state/activity-store";

/** Ages old lines out of the log view, once at once and then every minute. */
export function useLogPruning(store: ActivityStore): void {
  useEffect(() => {
    const prune = () => store.update((activity) => withLogsPruned(activity, Date.now()));
    prune();
    const timer = setInterval(prune, LOG_PRUNE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [store]);
}
