import { useCallback, useEffect, useState } from "react";
import { apiKeyWarningText } from "../../profile/api-key-check";
import type { ActivityStore } from "./activity-store";
import { withErrorBanner } from "./activity-changes";

export interface KeyWarning {
  open: boolean;
  close(): void;
  /** Opens the dialog when the key is malformed; true when it did, holding back the action. */
  show(withBanner: boolean): boolean;
}

/** The dialog that holds back start, restart and save while the API key has the wrong form. */
export function useKeyWarning(store: ActivityStore, keyMessage: string): KeyWarning {
  const [open, setOpen] = useState(false);

  const show = useCallback(
    (withBanner: boolean) => {
      if (keyMessage === "") return false;
      setOpen(true);
      if (withBanner) store.update((activity) => withErrorBanner(activity, keyMessage));
      return true;
    },
    [store, keyMessage],
  );

  // A corrected key takes its own warning out of the banner, and nothing else.
  useEffect(() => {
    if (keyMessage !== "") return;
    if (store.live().errorBanner === apiKeyWarningText) {
      store.update((activity) => withErrorBanner(activity, ""));
    }
  }, [store, keyMessage]);

  const close = useCallback(() => setOpen(false), []);
  return { open, close, show };
}
