import { useCallback, useLayoutEffect, useRef } from "react";
import type { DesktopBridge } from "../../bridge/desktop-bridge";
import { formatLocalTimestamp } from "../../logs/local-timestamp";
import type { ProviderProfile } from "../../profile/provider-profile";
import type { CatalogModel } from "../../runtimes/catalog";
import { chooseModelCode } from "../../runtimes/catalog-selection";
import { withLogsCleared, withSystemLog } from "./activity-changes";
import { ApiKeyWarningDialog } from "./ApiKeyWarningDialog";
import { ConfigurationPanel } from "./ConfigurationPanel";
import { LogPanel } from "./LogPanel";
import { openDownloadPage } from "./open-download-page";
import { SaveToast } from "./SaveToast";
import { deriveScreenState } from "./screen-state";
import { SupplyToolbar } from "./SupplyToolbar";
import { UpgradeDialog } from "./UpgradeDialog";
import { useActivityStore } from "./use-activity-store";
import { useAgentEvents } from "./use-agent-events";
import { useCatalogSync } from "./use-catalog-sync";
import { useDesktopVersionCheck } from "./use-desktop-version-check";
import { useKeyWarning } from "./use-key-warning";
import { useLogPruning } from "./use-log-pruning";
import { useLogStreamVisibility } from "./use-log-stream-visibility";
import { useProfileEditor } from "./use-profile-editor";
import { useRuntimeModelSync } from "./use-runtime-model-sync";
import { useSaveConfirmation } from "./use-save-confirmation";
import { useStartupVersionCheck } from "./use-startup-version-check";
import { useSupplyFlows } from "./use-supply-flows";

export interface ProviderScreenProps {
  bridge: DesktopBridge;
  initialProfile: ProviderProfile;
  onProfileChange(profile: ProviderProfile): void;
}

/** The page's main screen: the provider profile, the agent's controls, status and logs. */
export function ProviderScreen({ bridge, initialProfile, onProfileChange }: ProviderScreenProps) {
  const editor = useProfileEditor(initialProfile, onProfileChange);
  const { store, activity } = useActivityStore();
  const appendSystemLog = useCallback(
    (line: string) =>
      store.update((current) => withSystemLog(current, line, formatLocalTimestamp())),
    [store],
  );

  const catalog = useCatalogSync(bridge, editor.profile.relayWsUrl, {
    onSynced(synced: CatalogModel[]) {
      const codes = synced.map((model) => model.modelCode);
      editor.update((profile) => {
        const modelCode = chooseModelCode(profile.modelCode, codes);
        return modelCode === profile.modelCode ? profile : { ...profile, modelCode };
      });
      appendSystemLog(`已从服务器同步模型列表（${synced.length} 个）`);
    },
    onFailed(message: string) {
      appendSystemLog(`服务器模型列表同步失败，继续使用本地默认列表：${message}`);
    },
  });
  const versionCheck = useDesktopVersionCheck(bridge, store, editor.latest);
  useStartupVersionCheck(versionCheck.run);

  const screen = deriveScreenState(editor.profile, activity, catalog, {
    versionChecking: versionCheck.checking,
  });
  const latestCatalog = useRef(catalog);
  useLayoutEffect(() => {
    latestCatalog.current = catalog;
  });
  const { latest: latestProfile } = editor;
  const currentScreen = useCallback(
    () =>
      deriveScreenState(latestProfile(), store.live(), latestCatalog.current, {
        versionChecking: false,
      }),
    [latestProfile, store],
  );
  useRuntimeModelSync(editor, screen.effectiveRuntimeModelId);
  const keyWarning = useKeyWarning(store, screen.keyMessage, latestProfile);
  const flows = useSupplyFlows(
    bridge,
    store,
    activity,
    screen,
    currentScreen,
    versionCheck,
    keyWarning,
  );
  useAgentEvents(bridge, store, flows.startInFlight);
  useLogStreamVisibility(bridge);
  useLogPruning(store);
  const saveConfirmation = useSaveConfirmation();

  const saveWithFeedback = () => {
    if (keyWarning.show(true)) return;
    onProfileChange(editor.latest());
    saveConfirmation.confirm();
  };

  return (
    <div className="provider-screen">
      {activity.upgradePrompt !== undefined && (
        <UpgradeDialog
          prompt={activity.upgradePrompt}
          onOpenDownloadPage={() => void openDownloadPage(bridge, activity.upgradePrompt)}
        />
      )}
      {keyWarning.open && (
        <ApiKeyWarningDialog message={screen.keyMessage} onClose={keyWarning.close} />
      )}
      {saveConfirmation.toastKey !== undefined && <SaveToast key={saveConfirmation.toastKey} />}
      <SupplyToolbar
        start={{
          screen,
          status: activity.status,
          upgradePrompt: activity.upgradePrompt,
          versionChecking: versionCheck.checking,
        }}
        onStart={() => void flows.startSupply()}
        onStop={() => flows.stopSupply("gui_stop")}
        onRestart={flows.restartAndApply}
      />
      {activity.errorBanner !== "" && <div className="error-banner">{activity.errorBanner}</div>}
      <div className="provider-grid">
        <ConfigurationPanel
          profile={editor.profile}
          screen={screen}
          editor={editor}
          onSave={saveWithFeedback}
          onApiKeyBlur={() => keyWarning.show(false)}
        />
        <LogPanel entries={activity.logs} onClear={() => store.update(withLogsCleared)} />
      </div>
    </div>
  );
}
