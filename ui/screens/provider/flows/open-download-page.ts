import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { deploymentSettings } from "../../../deployment/settings";
import type { UpgradePrompt } from "../../../status/upgrade-prompt";

/** The native opener allows only the downloads page; where it cannot help, the browser opens it. */
export async function openDownloadPage(
  bridge: DesktopBridge,
  prompt: UpgradePrompt | undefined,
): Promise<void> {
  const downloadUrl = prompt?.downloadUrl ?? "";
  const url = downloadUrl === "" ? deploymentSettings.downloadsPageUrl : downloadUrl;
  try {
    await bridge.openExternalUrl(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}
