import type { ManagedProfileFile, ProviderDefaultPaths } from "../bridge/records";
import { deploymentSettings } from "../deployment/settings";
import { defaultModelCode } from "../runtimes/built-in-models";
import { defaultRuntimeId, runtimeTable } from "../runtimes/runtime-table";

/**
 * The page's one configuration record. Stored profiles may carry fields beyond these; they stay
 * in the record and are written back unchanged.
 */
export interface ProviderProfile {
  id: string;
  name: string;
  apiKey: string;
  modelCode: string;
  /** A runtime identifier once the profile has been read; raw stored text before. */
  apiFormat: string;
  baseUrl?: string;
  runtimeModelId: string;
  runtimeApiKey: string;
  nodeName: string;
  providerBaseUrl: string;
  relayWsUrl: string;
  statePath: string;
  logLevel: string;
  p2pEnabled: boolean;
  /** Present but undefined once cleared, so that storage leaves it out. */
  maxP2pConnections?: number | undefined;
  maxTotalConcurrency?: number | undefined;
  supervisorControlPath: string;
  /** The runtime service URL under its older name, read where `baseUrl` is absent. */
  ollamaBaseUrl?: string;
  [extraField: string]: unknown;
}

/** Held by the application root. */
export interface ProfileState {
  profile: ProviderProfile;
  /** Read from storage, or written there since by a user change. */
  fromStorage: boolean;
  /** The stored entry still held a key in plain text; the start-up merge moves it. */
  keysToMigrate: boolean;
  /** The file whose settings the native side fixed; those fields are shown read-only. */
  managed?: ManagedProfileFile | undefined;
}

/** The mark on the fields a managed file holds. */
export const managedFieldMark = "由配置文件管理";

export const profileStorageKey = "brindle.provider.profile.v1";

/** The node name a profile has before the machine's own name is known. */
export const placeholderNodeName = "local-provider-node";

export const defaultFilePair: Readonly<ProviderDefaultPaths> = {
  statePath: "provider-agent-state.json",
  supervisorControlPath: "provider-agent-control.json",
};

/** What earlier versions stored as the default files. */
export const legacyFilePair: Readonly<ProviderDefaultPaths> = {
  statePath: ".data/provider-agent-state.json",
  supervisorControlPath: ".data/provider-agent-control.json",
};

export function createDefaultProfile(
  nodeName: string = placeholderNodeName,
  paths: ProviderDefaultPaths = defaultFilePair,
): ProviderProfile {
  return {
    id: "provider-local",
    name: "本地供应配置",
    apiKey: "",
    modelCode: defaultModelCode,
    apiFormat: defaultRuntimeId,
    baseUrl: runtimeTable[defaultRuntimeId].defaultBaseUrl,
    runtimeModelId: "",
    runtimeApiKey: "",
    nodeName,
    providerBaseUrl: deploymentSettings.providerApiBaseUrl,
    relayWsUrl: deploymentSettings.relayWebSocketUrl,
    statePath: paths.statePath,
    logLevel: "info",
    p2pEnabled: false,
    maxP2pConnections: 8,
    maxTotalConcurrency: 1,
    supervisorControlPath: paths.supervisorControlPath,
  };
}
