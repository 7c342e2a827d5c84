import type { ProviderDesktopVersionCheckPayload } from "../bridge/records";
import { formatVersionTooOldMessage } from "./log-classifiers";

/** What raised the prompt: the check when the screen opens, the check before a start, or the agent. */
export type UpgradePromptSource = "startup" | "start" | "provider-log";

/** The blocking request to upgrade the desktop application. */
export interface UpgradePrompt {
  message: string;
  minimumVersion?: string;
  downloadUrl: string;
  source: UpgradePromptSource;
}

export function buildUpgradePrompt(
  prompt: {
    message: string;
    minimumVersion?: string | undefined;
    downloadUrl: string;
    source: UpgradePromptSource;
  },
  downloadsPageUrl: string,
): UpgradePrompt {
  const downloadUrl = prompt.downloadUrl === "" ? downloadsPageUrl : prompt.downloadUrl;
  const base = { message: prompt.message, downloadUrl, source: prompt.source };
  return prompt.minimumVersion === undefined
    ? base
    : { ...base, minimumVersion: prompt.minimumVersion };
}

/** The prompt a version verdict calls for, or undefined when this version may connect. */
export function upgradePromptFromVersionCheck(
  payload: ProviderDesktopVersionCheckPayload,
  source: UpgradePromptSource,
  downloadsPageUrl: string,
): UpgradePrompt | undefined {
  if (payload.forceUpgrade !== true && payload.upgradeRequired !== true) return undefined;
  const minimumVersion =
    payload.minimumVersion !== ""
      ? payload.minimumVersion
      : payload.minProviderVersion !== ""
        ? payload.minProviderVersion
        : undefined;
  return buildUpgradePrompt(
    {
      message: formatVersionTooOldMessage(minimumVersion),
      minimumVersion,
      downloadUrl: payload.downloadUrl,
      source,
    },
    downloadsPageUrl,
  );
}
