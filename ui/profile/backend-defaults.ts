import type { DesktopBridge } from "../bridge/desktop-bridge";
import type { ProfileKeys, ProviderDefaultPaths } from "../bridge/records";
import { trimmedText } from "../text/trimmed-text";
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

/** Answers of the three start-up calls; a failed call leaves its item out. */
export interface StartupDefaults extends BackendDefaults {
  keys?: ProfileKeys | undefined;
}

/** Asks the native side for its defaults and the protected keys, all at once. */
export async function loadStartupDefaults(
  bridge: Pick<DesktopBridge, "getDefaultNodeName" | "getDefaultProviderPaths" | "loadProfileKeys">,
): Promise<StartupDefaults> {
  const [nodeName, paths, keys] = await Promise.allSettled([
    bridge.getDefaultNodeName(),
    bridge.getDefaultProviderPaths(),
    bridge.loadProfileKeys(),
  ]);
  return {
    nodeName: nodeName.status === "fulfilled" ? nodeName.value : undefined,
    paths: paths.status === "fulfilled" ? paths.value : undefined,
    keys: keys.status === "fulfilled" ? keys.value : undefined,
  };
}

export interface StartupMerge {
  state: ProfileState;
  /** Whether the root must store the resulting profile (keys included). */
  save: boolean;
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
  state: ProfileState,
  defaults: StartupDefaults,
  keySaveHeld = false,
): StartupMerge {
  const profile = takeLoadedKeys(mergeBackendDefaults(state.profile, defaults), defaults.keys);
  const replaced = profile !== state.profile;
  const save = state.keysToMigrate || (state.fromStorage && (replaced || keySaveHeld));
  return {
    state: { profile, fromStorage: state.fromStorage, keysToMigrate: false },
    save,
  };
}
