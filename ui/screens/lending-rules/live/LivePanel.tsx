import { Activity, Info, TriangleAlert } from "lucide-react";
import type { LendingRulesDocument, LendingSnapshot } from "../../../bridge/lending-records";
import { formatLocalMoment } from "../../../text/local-moment";
import {
  fullScreenText,
  gpuText,
  idleText,
  phaseLabels,
  powerText,
  programsText,
  ruleRows,
  ruleVerdict,
  type RuleVerdict,
} from "../state/live-readings";

function verdictText(verdict: RuleVerdict): string {
  switch (verdict.kind) {
    case "off":
      return "未开启";
    case "allows":
      return "允许出借";
    case "holds":
      return `不允许：${verdict.texts.join("；")}`;
    case "waiting":
      return "已开启，启动出借后生效";
    case "unknown":
      return "—";
  }
}

export interface LivePanelProps {
  snapshot: LendingSnapshot | undefined;
  /** The rules the engine keeps to: the saved ones, not the edited ones. */
  saved: LendingRulesDocument | null;
  pollError: string;
}

/** What the engine sees now: each source's reading, each rule's verdict, what comes next. */
export function LivePanel({ snapshot, saved, pollError }: LivePanelProps) {
  return (
    <section className="panel live-panel" aria-labelledby="lending-live-title">
      <div className="panel-header">
        <h2 id="lending-live-title">
          <Activity aria-hidden="true" />
          实时状态
        </h2>
        {snapshot !== undefined && (
          <span className={`phase-badge phase-${snapshot.phase}`}>
            {phaseLabels[snapshot.phase]}
          </span>
        )}
      </div>
      {pollError !== "" && <p className="live-poll-error">{pollError}</p>}
      {snapshot === undefined ? (
        <p className="rule-hint">正在读取出借状态…</p>
      ) : (
        <LiveDetails snapshot={snapshot} saved={saved} />
      )}
    </section>
  );
}

function LiveDetails({
  snapshot,
  saved,
}: {
  snapshot: LendingSnapshot;
  saved: LendingRulesDocument | null;
}) {
  const { readings, warnings, unanswered } = snapshot;
  return (
    <>
      {snapshot.resumeAt !== null && (
        <p className="live-resume">将于 {formatLocalMoment(snapshot.resumeAt)} 恢复出借</p>
      )}
      {warnings.length > 0 && (
        <ul className="live-warnings" aria-label="警告">
          {warnings.map((warning) => (
            <li key={warning.code}>
              <TriangleAlert aria-hidden="true" />
              {warning.text}
            </li>
          ))}
        </ul>
      )}
      <h3>读数</h3>
      <dl className="live-readings">
        <div>
          <dt>键盘和鼠标</dt>
          <dd>{idleText(readings.idle)}</dd>
        </div>
        <div>
          <dt>列表中的程序</dt>
          <dd>{programsText(readings.programs)}</dd>
        </div>
        <div>
          <dt>全屏程序</dt>
          <dd>{fullScreenText(readings.fullScreen)}</dd>
        </div>
        <div>
          <dt>电源</dt>
          <dd>{powerText(readings.power)}</dd>
        </div>
        <div>
          <dt>显卡</dt>
          <dd>
            {readings.gpus.length === 0 ? (
              "未找到显卡"
            ) : (
              <ul className="live-gpus">
                {readings.gpus.map((gpu) => (
                  <li key={gpu.id}>
                    <span className="live-gpu-name">{gpu.name}</span>
                    <span>{gpuText(gpu)}</span>
                  </li>
                ))}
              </ul>
            )}
          </dd>
        </div>
      </dl>
      {unanswered.length > 0 && (
        <ul className="live-notes" aria-label="无法读取的来源">
          {unanswered.map((note) => (
            <li key={note.code}>
              <Info aria-hidden="true" />
              {note.text}
            </li>
          ))}
        </ul>
      )}
      <h3>各规则</h3>
      <ul className="rule-verdicts">
        {ruleRows.map(({ rule, label }) => {
          const verdict = ruleVerdict(rule, snapshot, saved);
          return (
            <li key={rule}>
              <span>{label}</span>
              <span className={`verdict verdict-${verdict.kind}`}>{verdictText(verdict)}</span>
            </li>
          );
        })}
      </ul>
      <p className="live-next-change">
        下一次时段或暂停变化：
        {snapshot.nextChange === null ? "无" : formatLocalMoment(snapshot.nextChange)}
      </p>
    </>
  );
}
