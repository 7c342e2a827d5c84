import { FileWarning } from "lucide-react";
import type { DesktopBridge } from "../../bridge/desktop-bridge";
import { RulesEditor } from "./editor/RulesEditor";
import { useLendingLive } from "./flows/use-lending-live";
import { usePauseNow } from "./flows/use-pause-now";
import { useRulesFile } from "./flows/use-rules-file";
import { useUnattendedSettings } from "./flows/use-unattended-settings";
import { LivePanel } from "./live/LivePanel";
import { PauseControls } from "./pause/PauseControls";
import { pauseHolds } from "./state/live-readings";
import { sameRules } from "./state/rules-draft";
import { UnattendedSection } from "./unattended/UnattendedSection";

export interface LendingRulesScreenProps {
  bridge: DesktopBridge;
  /** The screen is on show: only then does it poll the engine. */
  shown: boolean;
}

/** The lending rules: edited and saved on the left, the engine's view of them live on the right. */
export function LendingRulesScreen({ bridge, shown }: LendingRulesScreenProps) {
  const live = useLendingLive(bridge, shown);
  const rulesFile = useRulesFile(bridge, live.apply);
  const pauseNow = usePauseNow(bridge, live.apply, rulesFile.refreshPause);
  const unattended = useUnattendedSettings(bridge);
  const { draft, saved } = rulesFile;
  // The engine's report covers a file that broke after this screen read it.
  const fileError =
    rulesFile.loadError !== "" ? rulesFile.loadError : (live.snapshot?.rulesError ?? "");
  const dirty = rulesFile.loaded && (saved === null || !sameRules(draft, saved));
  const saveStatus = rulesFile.saving
    ? ""
    : dirty
      ? "有未保存的更改"
      : rulesFile.savedCount > 0
        ? "规则已保存"
        : "";

  return (
    <div className="lending-rules-screen">
      <header className="screen-header">
        <h1>出借规则</h1>
      </header>
      {fileError !== "" && (
        <div className="rules-file-error" role="alert">
          <FileWarning aria-hidden="true" />
          <div>
            <p className="rules-file-error-title">出借规则文件无法读取，出借保持暂停</p>
            {rulesFile.file !== "" && <p>文件：{rulesFile.file}</p>}
            <p>原因：{fileError}</p>
            <p>保存规则会替换这个文件，原文件保留在同一文件夹中。</p>
          </div>
        </div>
      )}
      {rulesFile.saveError !== "" && (
        <div className="error-banner" role="alert">
          {rulesFile.saveError}
        </div>
      )}
      <div className="rules-grid">
        <RulesEditor
          rules={draft}
          edit={rulesFile.edit}
          onSave={() => void rulesFile.save()}
          saving={rulesFile.saving}
          saveStatus={saveStatus}
        />
        <div className="rules-side">
          <PauseControls
            pause={draft.pause}
            holds={pauseHolds(draft, new Date())}
            busy={pauseNow.busy}
            error={pauseNow.error}
            onPause={(duration) => void pauseNow.pause(duration)}
            onResume={() => void pauseNow.resume()}
          />
          <UnattendedSection flow={unattended} />
          <LivePanel snapshot={live.snapshot} saved={saved} pollError={live.pollError} />
        </div>
      </div>
    </div>
  );
}
