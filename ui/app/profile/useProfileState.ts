import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge } from "../../bridge/desktop-bridge";
import {
  loadStartupDefaults,
  mergeStartupDefaults,
  type StartupBridge,
} from "../../profile/backend-defaults";
import { loadStoredProfile, saveProfile } from "../../profile/profile-storage";
import type { ProfileState, ProviderProfile } from "../../profile/provider-profile";

type ProfileBridge = StartupBridge & Pick<DesktopBridge, "saveProfileKeys" | "saveProviderProfile">;

/**
 * The root's provider profile: read from the page's storage at once, replaced by the profile the
 * native side keeps (which every page it serves shares) and completed with the native defaults
 * and the protected keys once after mounting, and stored whole on every change reported. A
 * profile only in the page's storage, from an earlier version, moves to the native side then.
 */
export function useProfileState(
  bridge: ProfileBridge,
): [ProfileState, (profile: ProviderProfile) => void] {
  const [state, setState] = useState(loadStoredProfile);
  // The merge must apply to the state of the moment it settles, including edits made meanwhile.
  const current = useRef(state);
  const mergeSettled = useRef(false);
  // A change stored before the merge settled left its keys out; the merge's save writes them.
  const keySaveHeld = useRef(false);

  const replace = (next: ProfileState) => {
    current.current = next;
    setState(next);
  };

  useEffect(() => {
    let mounted = true;
    void loadStartupDefaults(bridge).then((defaults) => {
      if (!mounted || mergeSettled.current) return;
      const merge = mergeStartupDefaults(current.current, defaults, keySaveHeld.current);
      mergeSettled.current = true;
      replace(merge.state);
      if (merge.save) saveProfile(merge.state.profile, bridge);
    });
    return () => {
      mounted = false;
    };
  }, [bridge]);

  const changeProfile = useCallback(
    (profile: ProviderProfile) => {
      replace({ ...current.current, profile, fromStorage: true });
      const saveKeys = mergeSettled.current;
      if (!saveKeys) keySaveHeld.current = true;
      saveProfile(profile, bridge, { saveKeys });
    },
    [bridge],
  );

  return [state, changeProfile];
}
