/**
 * Every record that crosses between the page and the native side, mirroring the native JSON
 * (camelCase keys). Optional members that the native side leaves out are optional here; members
 * it writes as null are typed with null.
 */

import type { LendingSnapshot } from "./lending-records";

/** Reply of "provider_default_paths": absolute paths under the application data directory. */
export interface ProviderDefaultPaths {
  statePath: string;
  supervisorControlPath: string;
}

/** Argument `request` of "provider_model_catalog"; null or an empty record means the default gateway. */
export interface ProviderModelCatalogRequest {
  gatewayBaseUrl?: string;
}

/** One catalog entry as the native side hands it over (cleaned on that side, normalised again here). */
export interface CatalogEntry {
  modelCode: string;
  huggingfaceModelIds: string[];
  /** Runtime key to model id. Keys are lower-cased but not checked against the runtime table. */
  runtimeModelMappings: Record<string, string>;
  /** Runtime key to a list of pairs: model name, then model id. */
  runtimeModelOptions: Record<string, [string, string][]>;
}

/** Reply of "provider_model_catalog". */
export interface ProviderModelCatalogResult {
  models: CatalogEntry[];
}

/** Argument `request` of "provider_check_desktop_version". */
export interface ProviderDesktopVersionCheckRequest {
  providerBaseUrl: string;
  desktopVersion: string;
}

/** Reply of "provider_check_desktop_version". */
export interface ProviderDesktopVersionCheckPayload {
  component: string;
  currentVersion: string;
  minimumVersion: string;
  minProviderVersion: string;
  upgradeRequired: boolean;
  forceUpgrade: boolean;
  downloadUrl: string;
}

/** Argument `request` of "provider_run_command". */
export interface ProviderCommandRequest {
  args: string[];
  env: Record<string, string>;
  cwd?: string | null;
}

/** Reply of "provider_run_command"; a non-zero exit code is a normal reply. */
export interface ProviderCommandOutput {
  exitCode: number;
  stdout: string;
  stderr: string;
}

/** Argument `request` of "provider_start". The page never sends `cwd`. */
export interface ProviderStartRequest {
  args: string[];
  env: Record<string, string>;
  controlPath: string;
}

/** Argument `request` of "provider_stop". */
export interface ProviderStopRequest {
  controlPath: string;
  reason: string;
}

/** Phases the agent reports about itself. */
export type ProviderRuntimeStatus =
  | "booting"
  | "registering"
  | "connecting"
  | "ready"
  | "degraded"
  | "reporting"
  | "stopping"
  | "stopped";

/** The agent's self-report; absent optional members are left out by the native side. */
export interface ProviderRuntimeSnapshot {
  status: ProviderRuntimeStatus;
  acceptingRequests: boolean;
  nodeId?: string;
  stopReason?: string;
  lastError?: string;
}

/** Status words of a process snapshot: the supervisor's, or the runtime's while it stops. */
export type ProviderProcessStatus = "idle" | "running" | "stopping" | "stopped" | "crashed";

/** Reply of "provider_process_snapshot", "provider_start" and "provider_stop". */
export interface ProviderProcessSnapshot {
  status: ProviderProcessStatus;
  pid?: number | null;
  lastExitCode?: number | null;
  stopReason?: string | null;
  runtime?: ProviderRuntimeSnapshot;
}

export type ProviderLogStream = "stdout" | "stderr" | "system";

/** The lending engine's state, sent when its phase, reasons or notes change. */
export type LendingEvent = { type: "lending" } & LendingSnapshot;

/** Payload of the event channel "provider-process-event". */
export type ProviderProcessEvent =
  | { type: "started"; pid: number }
  | { type: "log"; stream: ProviderLogStream; line: string }
  | { type: "exited"; exitCode: number | null }
  | { type: "runtimeState"; pid: number; snapshot: ProviderRuntimeSnapshot }
  | LendingEvent;

/** The two secrets of the profile, kept in the protected key store rather than in page storage. */
export interface ProfileKeys {
  apiKey: string;
  runtimeApiKey: string;
}

/** Names of the native commands, matched exactly by the native dispatcher. */
/** A file of settings the administrator fixed (the server's managed profile). */
export interface ManagedProfileFile {
  file: string;
  /** The profile's members the file holds: shown read-only, never changed by a save. */
  fields: string[];
}

/** The profile the native side keeps: the stored record (keys always blank) or null. */
export interface ProviderProfileLoad {
  profile: Record<string, unknown> | null;
  managed: ManagedProfileFile | null;
}

export const nativeCommands = {
  defaultNodeName: "provider_default_node_name",
  defaultPaths: "provider_default_paths",
  modelCatalog: "provider_model_catalog",
  checkDesktopVersion: "provider_check_desktop_version",
  openExternalUrl: "open_external_url",
  runCommand: "provider_run_command",
  start: "provider_start",
  stop: "provider_stop",
  processSnapshot: "provider_process_snapshot",
  setLogStreamVisible: "provider_set_log_stream_visible",
  loadProfileKeys: "provider_profile_keys_load",
  saveProfileKeys: "provider_profile_keys_save",
  loadLendingRules: "lending_rules_load",
  saveLendingRules: "lending_rules_save",
  lendingSnapshot: "lending_snapshot",
  pauseLending: "lending_pause",
  resumeLending: "lending_resume",
  loadUnattendedSettings: "unattended_settings_load",
  saveUnattendedSettings: "unattended_settings_save",
  loadProviderProfile: "provider_profile_load",
  saveProviderProfile: "provider_profile_save",
} as const;

/** The one event channel on which the native side pushes agent process events. */
export const providerProcessEventChannel = "provider-process-event";
