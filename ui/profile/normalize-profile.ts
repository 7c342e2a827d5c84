import { defaultModelCode } from "../runtimes/built-in-models";
import {
  defaultRuntimeId,
  isKnownRuntime,
  runtimeTable,
  type RuntimeId,
} from "../runtimes/runtime-table";
import { trimmedText } from "../text/trimmed-text";
import { clampNumericSetting, type NumericSettingName } from "./numeric-settings";
import type { ProviderProfile } from "./provider-profile";

export interface RuntimeFields {
  apiFormat: RuntimeId;
  baseUrl: string;
  runtimeModelId: string;
  runtimeApiKey: string;
}

function storedText(stored: Record<string, unknown>, key: string): string | undefined {
  const value = stored[key];
  return typeof value === "string" ? value : undefined;
}

/**
 * The runtime fields of a stored record. A runtime this version does not know takes the default
 * runtime, and the URL, model id and key meant for the unknown one are dropped with it.
 */
export function migrateRuntimeFields(stored: Record<string, unknown>): RuntimeFields {
  const apiFormat = trimmedText(stored.apiFormat).toLowerCase();
  if (!isKnownRuntime(apiFormat)) {
    return {
      apiFormat: defaultRuntimeId,
      baseUrl: runtimeTable[defaultRuntimeId].defaultBaseUrl,
      runtimeModelId: "",
      runtimeApiKey: "",
    };
  }
  return {
    apiFormat,
    baseUrl:
      storedText(stored, "baseUrl") ??
      storedText(stored, "ollamaBaseUrl") ??
      runtimeTable[apiFormat].defaultBaseUrl,
    runtimeModelId: storedText(stored, "runtimeModelId") ?? "",
    runtimeApiKey: storedText(stored, "runtimeApiKey") ?? "",
  };
}

export function modelCodeOrDefault(modelCode: string | null | undefined): string {
  const trimmed = trimmedText(modelCode);
  return trimmed === "" ? defaultModelCode : trimmed;
}

const numericSettings: readonly NumericSettingName[] = ["maxP2pConnections", "maxTotalConcurrency"];

/**
 * Drops the retired heartbeat setting and brings the numeric settings within their limits.
 * Returns the very record given when nothing changes, so callers can tell by identity.
 */
export function normalizeProfile(profile: ProviderProfile): ProviderProfile {
  let result = profile;
  if (Object.hasOwn(result, "heartbeatIntervalMs")) {
    const { heartbeatIntervalMs: _retired, ...rest } = result;
    result = rest;
  }
  for (const field of numericSettings) {
    const clamped = clampNumericSetting(field, result[field]);
    if (clamped !== result[field]) result = { ...result, [field]: clamped };
  }
  return result;
}
