import type { DesktopBridge } from "../bridge/desktop-bridge";
import { defaultModelCode } from "../runtimes/built-in-models";
import { trimmedText } from "../text/trimmed-text";
import { apiKeyPrefix } from "./api-key-check";
import { migrateRuntimeFields, modelCodeOrDefault, normalizeProfile } from "./normalize-profile";
import {
  createDefaultProfile,
  profileStorageKey,
  type ProfileState,
  type ProviderProfile,
} from "./provider-profile";

/** What earlier versions stored in place of a real key. */
export const storedPlaceholderApiKey = `${apiKeyPrefix}-change-me`;

function unstoredDefault(): ProfileState {
  return { profile: createDefaultProfile(), fromStorage: false, keysToMigrate: false };
}

function parseStoredRecord(text: string): Record<string, unknown> | undefined {
  try {
    const parsed: unknown = JSON.parse(text);
    // Only an object can be layered over the defaults; anything else reads as no profile.
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
    return parsed as Record<string, unknown>;
  } catch {
    return undefined;
  }
}

/** Reads the text of the storage entry, including the forms earlier versions stored. */
export function readStoredProfile(text: string | null): ProfileState {
  if (text === null || text === "") return unstoredDefault();
  const parsed = parseStoredRecord(text);
  if (parsed === undefined) return unstoredDefault();
  const { runtimeModelName: _retired, ...stored } = parsed;

  const storedApiKey = typeof stored.apiKey === "string" ? stored.apiKey : "";
  const apiKey = storedApiKey === storedPlaceholderApiKey ? "" : storedApiKey;
  const storedModelCode =
    typeof stored.modelCode === "string" ? stored.modelCode : defaultModelCode;
  const profile: ProviderProfile = {
    ...createDefaultProfile(),
    ...stored,
    ...migrateRuntimeFields(stored),
    apiKey,
    modelCode: modelCodeOrDefault(storedModelCode),
  };
  return {
    profile: normalizeProfile(profile),
    fromStorage: true,
    keysToMigrate: trimmedText(apiKey) !== "" || trimmedText(stored.runtimeApiKey) !== "",
  };
}

/**
 * Reads the stored profile once at start. Storage that cannot be read (disabled, or refused by
 * the web view) leaves the page with the default profile, which stays fully usable in memory.
 */
export function loadStoredProfile(storage: Pick<Storage, "getItem"> = localStorage): ProfileState {
  let text: string | null;
  try {
    text = storage.getItem(profileStorageKey);
  } catch {
    text = null;
  }
  return readStoredProfile(text);
}

/** The storage entry's text: the whole record, with the two secrets always blank. */
export function storedProfileText(profile: ProviderProfile): string {
  return JSON.stringify({ ...profile, apiKey: "", runtimeApiKey: "" });
}

export interface SaveProfileOptions {
  storage?: Pick<Storage, "setItem">;
  /**
   * False until the start-up merge has settled. Before the protected store has been read, the
   * profile's keys are blank only because they have not arrived yet, and writing them would
   * erase the keys the store holds; the merge's own save writes the merged keys instead.
   */
  saveKeys?: boolean;
  /**
   * False until the start-up merge has settled: before the native side's profile has been read,
   * the page's copy may be older than it (another page of the server saved since).
   */
  saveNative?: boolean;
}

/**
 * Stores the profile and hands its two keys to the protected store. Neither failure is shown: the
 * profile in memory stays current, and a key the protected store refused is typed again later.
 */
export function saveProfile(
  profile: ProviderProfile,
  bridge: Pick<DesktopBridge, "saveProfileKeys" | "saveProviderProfile">,
  { storage = localStorage, saveKeys = true, saveNative = saveKeys }: SaveProfileOptions = {},
): void {
  // The page's storage is still written, so that an earlier version finds the profile there.
  try {
    storage.setItem(profileStorageKey, storedProfileText(profile));
  } catch {
    // A full or disabled storage must not break editing; the next change tries again.
  }
  if (saveNative) {
    bridge
      .saveProviderProfile({ ...profile, apiKey: "", runtimeApiKey: "" })
      .catch(() => undefined);
  }
  if (!saveKeys) return;
  bridge
    .saveProfileKeys({ apiKey: profile.apiKey, runtimeApiKey: profile.runtimeApiKey })
    .catch(() => undefined);
}
