import { useCallback, useLayoutEffect, useMemo, useRef } from "react";
import type { DesktopBridge } from "../../bridge/desktop-bridge";
import { formatLocalTimestamp } from "../../logs/local-timestamp";
import type { ProviderProfile } from "../../profile/provider-profile";
import type { CatalogModel } from "../../runtimes/catalog";
import { chooseModelCode } from "../../runtimes/catalog-selection";
import { ConfigurationPanel } from "./configuration/ConfigurationPanel";
import { SaveToast } from "./configuration/SaveToast";
import { useProfileEditor } from "./configuration/use-profile-editor";
import { useRuntimeModelSync } from "./configuration/use-runtime-model-sync";
import { useSaveConfirmation } from "./configuration/use-save-confirmation";
import { ApiKeyWarningDialog } from "./dialogs/ApiKeyWarningDialog";
import { UpgradeDialog } from "./dialogs/UpgradeDialog";
import { openDownloadPage } from "./flows/open-download-page";
import { useAgentEvents } from "./flows/use-agent-events";
import { useCatalogSync } from "./flows/use-catalog-sync";
import { useDesktopVersionCheck } from "./flows/use-desktop-version-check";
import { useKeyWarning } from "./flows/use-key-warning";
import { useLendingRefresh } from "./flows/use-lending-refresh";
import { useStartupVersionCheck } from "./flows/use-startup-version-check";
import { useSupplyFlows } from "./flows/use-supply-flows";
import { LogPanel } from "./logs/LogPanel";
import { useLogPruning } from "./logs/use-log-pruning";
import { useLogStreamVisibility } from "./logs/use-log-stream-visibility";
import { withLogsCleared, withSystemLog } from "./state/activity-changes";
import { deriveScreenState } from "./state/screen-state";
import { useActivityStore } from "./state/use-activity-store";
import { SupplyToolbar } from "./toolbar/SupplyToolbar";

export interface ProviderScreenProps {
  bridge: DesktopBridge;
  initialProfile: ProviderProfile;
  onProfileChange: (profile: ProviderProfile) => void;
  /** The profile's members a managed profile file holds, shown read-only. */
  managedFields?: readonly string[] | undefined;
}

/** The page's main screen: the provider profile, the agent's controls, status and logs. */
export function ProviderScreen({
  bridge,
  initialProfile,
  onProfileChange,
  managedFields,
}: ProviderScreenProps) {
  const editor = useProfileEditor(initialProfile, onProfileChange);
  const managed = useMemo(() => new Set(managedFields), [managedFields]);
  const modelCodeManaged = managed.has("modelCode");
  const runtimeModelIdManaged = managed.has("runtimeModelId");
  const { store, activity } = useActivityStore();
  const appendSystemLog = useCallback(
    (line: string) =>
      store.update((current) => withSystemLog(current, line, formatLocalTimestamp())),
    [store],
  );

  const catalog = useCatalogSync(bridge, editor.profile.relayWsUrl, {
    onSynced(synced: CatalogModel[]) {
      const codes = synced.map((model) => model.modelCode);
      // A model a managed file fixes stays, offered or not: the server lends with it.
      if (!modelCodeManaged) {
        editor.update((profile) => {
          const modelCode = chooseModelCode(profile.modelCode, codes);
          return modelCode === profile.modelCode ? profile : { ...profile, modelCode };
        });
      }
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
    runtimeModelIdManaged,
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
        runtimeModelIdManaged,
      }),
    [latestProfile, store, runtimeModelIdManaged],
  );
  useRuntimeModelSync(editor, screen.effectiveRuntimeModelId);
  const keyWarning = useKeyWarning(store, screen.keyMessage, latestProfile);
  const refreshLending = useLendingRefresh(bridge, store, appendSystemLog);
  const flows = useSupplyFlows(
    bridge,
    store,
    activity,
    screen,
    currentScreen,
    versionCheck,
    keyWarning,
    refreshLending,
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
          lending: activity.lending,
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
          managedFields={managed}
        />
        <LogPanel entries={activity.logs} onClear={() => store.update(withLogsCleared)} />
      </div>
    </div>
  );
}
