import type { DesktopBridge } from "../bridge/desktop-bridge";
import type { ProfileKeys, ProviderDefaultPaths, ProviderProfileLoad } from "../bridge/records";
import { trimmedText } from "../text/trimmed-text";
import { readStoredProfile } from "./profile-storage";
import {
  defaultFilePair,
  legacyFilePair,
  placeholderNodeName,
  type ProfileState,
  type ProviderProfile,
} from "./provider-profile";

export type ProfilePathField = keyof ProviderDefaultPaths;

/** A path the user never chose: blank, or a default of this or an earlier version. */
export function isReplaceablePath(
  path: string | null | undefined,
  field: ProfilePathField,
): boolean {
  const trimmed = trimmedText(path);
  return trimmed === "" || trimmed === defaultFilePair[field] || trimmed === legacyFilePair[field];
}

export interface BackendDefaults {
  nodeName?: string | null | undefined;
  paths?: ProviderDefaultPaths | null | undefined;
}

/**
 * Fills in what the native side knows (the machine's name, absolute default files) where the
 * profile has no choice of the user's. Returns the very profile given when nothing was replaced.
 */
export function mergeBackendDefaults(
  profile: ProviderProfile,
  { nodeName, paths }: BackendDefaults,
): ProviderProfile {
  const merged = { ...profile };
  let changed = false;
  const currentNodeName = trimmedText(profile.nodeName);
  if (
    trimmedText(nodeName) !== "" &&
    (currentNodeName === "" || profile.nodeName === placeholderNodeName)
  ) {
    merged.nodeName = nodeName as string;
    changed = true;
  }
  if (paths !== null && paths !== undefined) {
    for (const field of ["statePath", "supervisorControlPath"] as const) {
      if (isReplaceablePath(profile[field], field)) {
        merged[field] = paths[field];
        changed = true;
      }
    }
  }
  return changed ? merged : profile;
}

/** Answers of the four start-up calls; a failed call leaves its item out. */
export interface StartupDefaults extends BackendDefaults {
  keys?: ProfileKeys | undefined;
  /** The profile the native side keeps, which is the profile every page it serves shows. */
  stored?: ProviderProfileLoad | undefined;
}

export type StartupBridge = Pick<
  DesktopBridge,
  "getDefaultNodeName" | "getDefaultProviderPaths" | "loadProfileKeys" | "loadProviderProfile"
>;

/** Asks the native side for its defaults, the protected keys and its profile, all at once. */
export async function loadStartupDefaults(bridge: StartupBridge): Promise<StartupDefaults> {
  const [nodeName, paths, keys, stored] = await Promise.allSettled([
    bridge.getDefaultNodeName(),
    bridge.getDefaultProviderPaths(),
    bridge.loadProfileKeys(),
    bridge.loadProviderProfile(),
  ]);
  return {
    nodeName: nodeName.status === "fulfilled" ? nodeName.value : undefined,
    paths: paths.status === "fulfilled" ? paths.value : undefined,
    keys: keys.status === "fulfilled" ? keys.value : undefined,
    stored: stored.status === "fulfilled" ? stored.value : undefined,
  };
}

export interface StartupMerge {
  state: ProfileState;
  /** Whether the root must store the resulting profile (keys included). */
  save: boolean;
}

/**
 * The native side's profile in place of the page's own, read as the page reads its storage;
 * `moveToNative` when the native side has none yet and the page has one of an earlier version.
 */
function withNativeProfile(
  state: ProfileState,
  stored: ProviderProfileLoad | undefined,
): { state: ProfileState; moveToNative: boolean } {
  if (stored === undefined) return { state, moveToNative: false };
  const managed = stored.managed ?? undefined;
  if (stored.profile === null) {
    return { state: { ...state, managed }, moveToNative: state.fromStorage };
  }
  const native = readStoredProfile(JSON.stringify(stored.profile));
  return {
    state: { ...native, keysToMigrate: state.keysToMigrate, managed },
    moveToNative: false,
  };
}

function takeLoadedKeys(profile: ProviderProfile, keys: ProfileKeys | undefined): ProviderProfile {
  if (keys === undefined) return profile;
  let result = profile;
  for (const field of ["apiKey", "runtimeApiKey"] as const) {
    if (trimmedText(result[field]) === "" && trimmedText(keys[field]) !== "") {
      result = { ...result, [field]: keys[field] };
    }
  }
  return result;
}

/**
 * The start-up merge of the native defaults and the protected keys into the root's state.
 * `keySaveHeld` tells that a save happened before the merge without its keys (see
 * `saveProfile`), so the keys of the result still have to reach the protected store.
 */
export function mergeStartupDefaults(
  given: ProfileState,
  defaults: StartupDefaults,
  keySaveHeld = false,
): StartupMerge {
  const { state, moveToNative } = withNativeProfile(given, defaults.stored);
  const profile = takeLoadedKeys(mergeBackendDefaults(state.profile, defaults), defaults.keys);
  const replaced = profile !== state.profile;
  const save =
    moveToNative || state.keysToMigrate || (state.fromStorage && (replaced || keySaveHeld));
  const merged: ProfileState = { profile, fromStorage: state.fromStorage, keysToMigrate: false };
  if (state.managed !== undefined) merged.managed = state.managed;
  return { state: merged, save };
}
