import { apiKeyFormatMessage } from "../../../profile/api-key-check";
import { controlPathOf, runtimeBaseUrlOf } from "../../../profile/launch-arguments";
import type { ProviderProfile } from "../../../profile/provider-profile";
import { startValidationMessage } from "../../../profile/start-validation";
import type { CatalogModel, RuntimeModelOption } from "../../../runtimes/catalog";
import {
  fallbackRuntimeModelName,
  runtimeModelChoices,
  selectRuntimeModelId,
} from "../../../runtimes/catalog-selection";
import { resolveRuntime, type RuntimeId } from "../../../runtimes/runtime-table";
import { PROVIDER_STATUS_LABELS } from "../../../status/labels";
import { pausedLabel } from "../../../status/lending-status";
import type { ProviderActivity } from "../../../status/provider-activity";
import { isAcceptingOrders } from "../../../status/provider-status";
import { trimmedText } from "../../../text/trimmed-text";

/** The screen's own flags that the derived values depend on. */
export interface ScreenFlags {
  versionChecking: boolean;
  /**
   * A managed profile file fixes the runtime model id: the agent starts with it as the file
   * gives it, as a start without the page does, whatever the catalog offers.
   */
  runtimeModelIdManaged?: boolean;
}

/** Everything the screen shows or decides that follows from its state alone. */
export interface ScreenState {
  runtime: RuntimeId;
  keyMessage: string;
  keyMissing: boolean;
  formMessage: string;
  processing: boolean;
  waiting: boolean;
  /** Lending is wanted, but a lending rule holds the agent back. */
  paused: boolean;
  hasPid: boolean;
  canStart: boolean;
  canStop: boolean;
  canRestart: boolean;
  controlPath: string;
  modelChoices: string[];
  runtimeModelChoices: RuntimeModelOption[];
  fallbackRuntimeModelName: string;
  effectiveRuntimeModelId: string;
  /** The profile the agent is started with: runtime resolved, runtime model id as selected. */
  launchProfile: ProviderProfile;
  statusText: string;
  /** The runtime service URL as the form shows it. */
  runtimeBaseUrl: string;
}

function modelChoicesOf(modelCode: string, catalog: readonly CatalogModel[]): string[] {
  const codes = catalog.map((model) => model.modelCode);
  const current = trimmedText(modelCode);
  return current !== "" && !codes.includes(current) ? [current, ...codes] : codes;
}

export function deriveScreenState(
  profile: ProviderProfile,
  activity: ProviderActivity,
  catalog: readonly CatalogModel[],
  flags: ScreenFlags,
): ScreenState {
  const { status } = activity;
  const runtime = resolveRuntime(profile.apiFormat);
  const formMessage = startValidationMessage(profile);
  const hasPid = status.pid !== undefined && status.pid !== null;
  const running = status.status === "running";
  const processing = running && activity.busyCount > 0;
  const waiting = running && isAcceptingOrders(status, activity.waitingForOrders) && !processing;
  const transitioning = status.status === "starting" || status.status === "stopping";
  const paused = activity.lending?.phase === "paused";
  const managedRuntimeModelId = flags.runtimeModelIdManaged
    ? trimmedText(profile.runtimeModelId)
    : "";
  const effectiveRuntimeModelId =
    managedRuntimeModelId !== ""
      ? managedRuntimeModelId
      : selectRuntimeModelId(profile.runtimeModelId, profile.modelCode, catalog, runtime);
  return {
    runtime,
    keyMessage: apiKeyFormatMessage(profile.apiKey),
    keyMissing: trimmedText(profile.apiKey) === "",
    formMessage,
    processing,
    waiting,
    paused,
    hasPid,
    // While paused, lending is on already: start has nothing to do and stop ends it, agent or not.
    canStart:
      !paused &&
      formMessage === "" &&
      activity.upgradePrompt === undefined &&
      !flags.versionChecking &&
      !hasPid &&
      !running &&
      !transitioning,
    canStop: paused || (running && !processing),
    canRestart:
      !paused && !(hasPid && status.status === "stopped") && !transitioning && !processing,
    controlPath: controlPathOf(profile),
    modelChoices: modelChoicesOf(profile.modelCode, catalog),
    runtimeModelChoices: runtimeModelChoices(profile.modelCode, catalog, runtime),
    fallbackRuntimeModelName: fallbackRuntimeModelName(profile.modelCode, catalog, runtime),
    effectiveRuntimeModelId,
    launchProfile: { ...profile, apiFormat: runtime, runtimeModelId: effectiveRuntimeModelId },
    statusText: paused
      ? pausedLabel
      : processing
        ? "Token处理中"
        : waiting
          ? "Token等单中"
          : running
            ? "连接中"
            : PROVIDER_STATUS_LABELS[status.status],
    runtimeBaseUrl: runtimeBaseUrlOf(profile) ?? "",
  };
}
