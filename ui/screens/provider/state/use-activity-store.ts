import { useEffect, useState, useSyncExternalStore } from "react";
import type { ProviderActivity } from "../../../status/provider-activity";
import { createActivityStore, type ActivityStore } from "./activity-store";

/** The screen's activity store, created once, and the record the view draws this frame. */
export function useActivityStore(): { store: ActivityStore; activity: ProviderActivity } {
  const [store] = useState(() => createActivityStore());
  const activity = useSyncExternalStore(store.subscribe, store.published);
  useEffect(() => () => store.dispose(), [store]);
  return { store, activity };
}
