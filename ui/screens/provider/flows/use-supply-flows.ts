import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import { formatLocalTimestamp } from "../../../logs/local-timestamp";
import {
  buildAgentEnvironment,
  buildStartArguments,
  desktopVersion,
} from "../../../profile/launch-arguments";
import {
  resetCounters,
  withStatusAction,
  type ProviderActivity,
} from "../../../status/provider-activity";
import {
  applyProcessSnapshot,
  countLocalRequest,
  withErrorBanner,
  withSystemLog,
} from "../state/activity-changes";
import type { ActivityStore } from "../state/activity-store";
import type { ScreenState } from "../state/screen-state";
import type { DesktopVersionCheck } from "./use-desktop-version-check";
import type { KeyWarning } from "./use-key-warning";

export type StopReason = "gui_stop" | "gui_model_switch";

export interface SupplyFlows {
  startSupply: () => Promise<void>;
  stopSupply: (reason?: StopReason) => void;
  restartAndApply: () => void;
  /** Read by the snapshot poll, which must not run while a start is on its way. */
  startInFlight: RefObject<boolean>;
}

function agentIsActive(activity: ProviderActivity): boolean {
  const { status, pid } = activity.status;
  const hasPid = pid !== undefined && pid !== null;
  return hasPid || status === "running" || status === "starting" || status === "stopping";
}

/**
 * Start, stop and restart-and-apply. A restart of a running agent asks it to stop and starts
 * again with the current profile once it has exited; while the status already reads "stopped"
 * but the process id is still held, the restart keeps waiting for the exit.
 */
export function useSupplyFlows(
  bridge: DesktopBridge,
  store: ActivityStore,
  activity: ProviderActivity,
  screen: ScreenState,
  /** The screen state of the newest profile, also between an edit and the next drawing. */
  currentScreen: () => ScreenState,
  versionCheck: DesktopVersionCheck,
  keyWarning: KeyWarning,
  /** Asks the lending engine for its phase again. */
  refreshLending: () => void,
): SupplyFlows {
  const startInFlight = useRef(false);
  // Only the effect below reads it, so setting it draws nothing.
  const restartPending = useRef(false);
  const { controlPath, canStop, canRestart, paused } = screen;

  const startSupply = useCallback(async () => {
    const startable = () => currentScreen().formMessage === "" && !agentIsActive(store.live());
    if (!startable() || keyWarning.show(true)) return;
    store.update((current) => resetCounters(withErrorBanner(current, "")));
    let launch: Pick<ScreenState, "launchProfile" | "controlPath"> | undefined;
    const held = await versionCheck.run("start", () => {
      // The form stays editable while the check is under way: the agent starts with the profile
      // as it stands now, and only if that profile can still start.
      if (!startable() || keyWarning.show(true)) return;
      launch = currentScreen();
      startInFlight.current = true;
      store.update((current) =>
        withSystemLog(
          withStatusAction(countLocalRequest(current), { type: "startRequested" }),
          "正在启动供应 Vediz",
          formatLocalTimestamp(),
        ),
      );
    });
    if (held || launch === undefined) return;
    const { launchProfile, controlPath } = launch;
    try {
      const reply = await bridge.startProvider({
        args: buildStartArguments(launchProfile, controlPath),
        env: buildAgentEnvironment(desktopVersion),
        controlPath,
      });
      const { pid } = reply;
      if (pid !== undefined && pid !== null) {
        store.update((current) => withStatusAction(current, { type: "processStarted", pid }));
      } else {
        // A lending rule holds: no agent started, and the reply is the status as it stands.
        store.update((current) => applyProcessSnapshot(current, reply));
        refreshLending();
      }
    } catch (error) {
      const message = errorText(error);
      store.update((current) =>
        withErrorBanner(withStatusAction(current, { type: "processFailed", message }), message),
      );
    } finally {
      startInFlight.current = false;
    }
  }, [bridge, store, currentScreen, versionCheck, keyWarning, refreshLending]);

  const stopSupply = useCallback(
    (reason: StopReason = "gui_stop") => {
      if (!canStop) return;
      // While paused there may be no agent to stop; the stop then only ends lending.
      const stopsAgent = agentIsActive(store.live());
      store.update((current) => {
        const counted = countLocalRequest(current);
        const stopping = stopsAgent
          ? resetCounters(withStatusAction(counted, { type: "stopRequested", reason }))
          : counted;
        return withSystemLog(stopping, `已请求停止供应 Vediz：${reason}`, formatLocalTimestamp());
      });
      // A refused stop shows nothing: the next poll brings back the native side's status.
      bridge.stopProvider({ controlPath, reason }).then(
        () => {
          if (paused) refreshLending();
        },
        () => {},
      );
    },
    [bridge, store, canStop, controlPath, paused, refreshLending],
  );

  const restartAndApply = useCallback(() => {
    if (!canRestart || keyWarning.show(true)) return;
    if (store.live().status.status === "running") {
      restartPending.current = true;
      stopSupply("gui_model_switch");
      return;
    }
    void startSupply();
  }, [store, canRestart, keyWarning, stopSupply, startSupply]);

  const agentExited =
    activity.status.status === "stopped" &&
    (activity.status.pid === undefined || activity.status.pid === null);
  useEffect(() => {
    if (!restartPending.current || !agentExited) return;
    restartPending.current = false;
    void startSupply();
  }, [agentExited, startSupply]);

  return { startSupply, stopSupply, restartAndApply, startInFlight };
}
