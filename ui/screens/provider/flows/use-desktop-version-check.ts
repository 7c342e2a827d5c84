import { useCallback, useState } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import { deploymentSettings } from "../../../deployment/settings";
import { formatLocalTimestamp } from "../../../logs/local-timestamp";
import { desktopVersion } from "../../../profile/launch-arguments";
import type { ProviderProfile } from "../../../profile/provider-profile";
import { raiseUpgradePrompt } from "../../../status/provider-activity";
import {
  upgradePromptFromVersionCheck,
  type UpgradePromptSource,
} from "../../../status/upgrade-prompt";
import { trimmedText } from "../../../text/trimmed-text";
import { withoutUpgradePrompt, withSystemLog } from "../state/activity-changes";
import type { ActivityStore } from "../state/activity-store";

export interface DesktopVersionCheck {
  checking: boolean;
  /**
   * Resolves true when this desktop version may not connect and start must be held back.
   * `whenAllowed` runs as soon as the flow may go on, before `checking` clears, so the caller's
   * next state lands without a moment in which neither the check nor the caller holds the
   * buttons.
   */
  run: (source: UpgradePromptSource, whenAllowed?: () => void) => Promise<boolean>;
}

/**
 * Asks the platform whether this desktop version may still connect. An unreachable platform
 * lets the local flow go on: the check is there to stop outdated versions, not to need a network.
 */
export function useDesktopVersionCheck(
  bridge: DesktopBridge,
  store: ActivityStore,
  latestProfile: () => ProviderProfile,
): DesktopVersionCheck {
  const [checking, setChecking] = useState(false);

  const run = useCallback(
    async (source: UpgradePromptSource, whenAllowed?: () => void) => {
      const providerBaseUrl = trimmedText(latestProfile().providerBaseUrl);
      if (providerBaseUrl === "") {
        whenAllowed?.();
        return false;
      }
      setChecking(true);
      try {
        const payload = await bridge.checkDesktopVersion({ providerBaseUrl, desktopVersion });
        const prompt = upgradePromptFromVersionCheck(
          payload,
          source,
          deploymentSettings.downloadsPageUrl,
        );
        if (prompt === undefined) {
          store.update(withoutUpgradePrompt);
          whenAllowed?.();
          return false;
        }
        store.update((activity) =>
          withSystemLog(
            raiseUpgradePrompt(activity, prompt, false),
            `桌面端版本 ${desktopVersion} 低于最低版本要求，已阻止启动。`,
            formatLocalTimestamp(),
          ),
        );
        return true;
      } catch (error) {
        store.update((activity) =>
          withSystemLog(
            activity,
            `桌面端版本检查失败，继续本地流程：${errorText(error)}`,
            formatLocalTimestamp(),
          ),
        );
        whenAllowed?.();
        return false;
      } finally {
        setChecking(false);
      }
    },
    [bridge, store, latestProfile],
  );

  return { checking, run };
}
