import {
  defaultUnattendedSettings,
  type UnattendedSettings,
  type UnattendedSettingsChange,
} from "../bridge/unattended-settings";

export const unattendedSettingsStorageKey = "brindle.unattended.settings.v1";

/** The native side's refusal, in its words: a page in a browser cannot start at login. */
export const noStartAtLoginText =
  "invalid argument `settings.startAtLogin` of command `unattended_settings_save`: this host cannot start at login";

/**
 * The unattended settings of a page outside the native window: kept in page storage. A browser
 * cannot start anything at login, so `startAtLogin` is always null and asking for it is refused.
 */
export class BrowserUnattended {
  readonly #storage: Pick<Storage, "getItem" | "setItem">;

  constructor(storage: Pick<Storage, "getItem" | "setItem">) {
    this.#storage = storage;
  }

  load(): UnattendedSettings {
    const text = this.#storage.getItem(unattendedSettingsStorageKey);
    if (text === null) return { ...defaultUnattendedSettings };
    try {
      const stored: unknown = JSON.parse(text);
      if (typeof stored === "object" && stored !== null && "resumeLending" in stored) {
        const { resumeLending } = stored;
        if (typeof resumeLending === "boolean") return { resumeLending, startAtLogin: null };
      }
    } catch {
      // An unreadable entry is reported below, as the native side reports a broken file.
    }
    throw new Error(`localStorage:${unattendedSettingsStorageKey}：自动运行设置无效`);
  }

  save(change: UnattendedSettingsChange): UnattendedSettings {
    if (change.startAtLogin !== undefined) throw new Error(noStartAtLoginText);
    this.#storage.setItem(
      unattendedSettingsStorageKey,
      JSON.stringify({ resumeLending: change.resumeLending }),
    );
    return this.load();
  }
}
