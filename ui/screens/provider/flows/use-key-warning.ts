import { useCallback, useEffect, useState } from "react";
import { apiKeyFormatMessage, apiKeyWarningText } from "../../../profile/api-key-check";
import type { ProviderProfile } from "../../../profile/provider-profile";
import { withErrorBanner } from "../state/activity-changes";
import type { ActivityStore } from "../state/activity-store";

export interface KeyWarning {
  open: boolean;
  close: () => void;
  /** Opens the dialog when the key is malformed; true when it did, holding back the action. */
  show: (withBanner: boolean) => boolean;
}

/** The dialog that holds back start, restart and save while the API key has the wrong form. */
export function useKeyWarning(
  store: ActivityStore,
  keyMessage: string,
  latestProfile: () => ProviderProfile,
): KeyWarning {
  const [open, setOpen] = useState(false);

  // Judges the key as it stands now, which an action that waited on the bridge may need.
  const show = useCallback(
    (withBanner: boolean) => {
      const message = apiKeyFormatMessage(latestProfile().apiKey);
      if (message === "") return false;
      setOpen(true);
      if (withBanner) store.update((activity) => withErrorBanner(activity, message));
      return true;
    },
    [store, latestProfile],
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
