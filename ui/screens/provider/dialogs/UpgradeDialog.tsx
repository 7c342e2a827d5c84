import { ExternalLink } from "lucide-react";
import type { UpgradePrompt } from "../../../status/upgrade-prompt";
import { BlockingDialog } from "./BlockingDialog";

/** No close control: it goes only when a later version check finds this version allowed. */
export function UpgradeDialog({
  prompt,
  onOpenDownloadPage,
}: {
  prompt: UpgradePrompt;
  onOpenDownloadPage: () => void;
}) {
  return (
    <BlockingDialog
      titleId="version-upgrade-title"
      messageId="version-upgrade-message"
      heading="版本需要升级"
      title="请升级桌面端后再连接"
      message={prompt.message}
      actionIcon={ExternalLink}
      actionText="打开下载页面"
      actionTooltip="打开下载页面"
      onAction={onOpenDownloadPage}
    />
  );
}
