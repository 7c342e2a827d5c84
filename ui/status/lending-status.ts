import type { LendingReason, LendingSnapshot } from "../bridge/lending-records";
import { formatLocalMoment } from "../text/local-moment";

/** What the provider screen keeps of the lending engine: enough for the toolbar. */
export interface LendingState {
  phase: LendingSnapshot["phase"];
  reasons: LendingReason[];
  resumeAt: string | null;
}

export function lendingStateOf({ phase, reasons, resumeAt }: LendingSnapshot): LendingState {
  return { phase, reasons, resumeAt };
}

export function sameLendingState(a: LendingState | undefined, b: LendingState): boolean {
  return (
    a !== undefined &&
    a.phase === b.phase &&
    a.resumeAt === b.resumeAt &&
    a.reasons.length === b.reasons.length &&
    a.reasons.every(
      (reason, index) =>
        reason.code === b.reasons[index]?.code && reason.text === b.reasons[index].text,
    )
  );
}

export const pausedLabel = "已暂停出借";

/** The native side's line when it stops restarting an agent that keeps ending on its own. */
export const restartsAbandonedText = "代理程序多次异常退出，已停止自动重启";

/** The reasons of a pause as one line, in the native side's words, joined as its log joins them. */
export function pauseReasonsText(reasons: readonly LendingReason[]): string {
  return reasons.map((reason) => reason.text).join("；");
}

/** When a pause ends, if the engine knows: "将于 明天 08:00 恢复出借". */
export function resumeText(resumeAt: string | null, now: Date = new Date()): string {
  return resumeAt === null ? "" : `将于 ${formatLocalMoment(resumeAt, now)} 恢复出借`;
}
