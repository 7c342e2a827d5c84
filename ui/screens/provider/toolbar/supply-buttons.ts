import { pausedLabel, pauseReasonsText, type LendingState } from "../../../status/lending-status";
import type { ProviderStatus } from "../../../status/provider-status";
import type { UpgradePrompt } from "../../../status/upgrade-prompt";
import type { ScreenState } from "../state/screen-state";

/** What the start button needs to know beyond the derived screen state. */
export interface StartButtonContext {
  screen: ScreenState;
  status: ProviderStatus;
  upgradePrompt: UpgradePrompt | undefined;
  versionChecking: boolean;
  lending: LendingState | undefined;
}

export function startButtonLabel({ screen, status, versionChecking }: StartButtonContext): string {
  if (versionChecking) return "检查版本中";
  if (screen.paused) return pausedLabel;
  if (screen.processing) return "Token处理中";
  if (screen.waiting) return "Token等单中";
  switch (status.status) {
    case "starting":
      return "启动中";
    case "stopping":
      return "停止中";
    case "running":
      return "连接中";
    default:
      return "启动";
  }
}

export function startButtonTooltip({
  screen,
  status,
  upgradePrompt,
  versionChecking,
  lending,
}: StartButtonContext): string {
  if (upgradePrompt !== undefined) return upgradePrompt.message;
  if (versionChecking) return "正在检查桌面端版本";
  if (screen.paused) {
    const reasons = pauseReasonsText(lending?.reasons ?? []);
    return reasons === "" ? pausedLabel : `${pausedLabel}：${reasons}`;
  }
  if (screen.formMessage !== "") return screen.formMessage;
  if (screen.hasPid) return `当前状态：${screen.statusText} · PID ${status.pid}`;
  return "启动";
}

export function stopButtonTooltip(screen: ScreenState): string {
  if (screen.paused) return "停止出借";
  return screen.processing ? "Token处理中，任务完成后可停止" : "停止";
}

export function restartButtonTooltip(screen: ScreenState): string {
  return screen.processing ? "Token处理中，任务完成后可重启" : "重启并应用";
}
