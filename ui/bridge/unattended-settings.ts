import { ReplyReader } from "./reply-reader";

/**
 * How the app lends while nobody watches: whether lending that was wanted when the app ended
 * starts again, and whether the system starts the app at login (null where this host cannot:
 * the server, a page in an ordinary browser).
 */
export interface UnattendedSettings {
  resumeLending: boolean;
  startAtLogin: boolean | null;
}

/** What a save asks for; without `startAtLogin` the system's start entry stays as it is. */
export interface UnattendedSettingsChange {
  resumeLending: boolean;
  startAtLogin?: boolean;
}

export const defaultUnattendedSettings: UnattendedSettings = {
  resumeLending: true,
  startAtLogin: null,
};

/** The reply of "unattended_settings_load" and "unattended_settings_save". */
export function readUnattendedSettings(value: unknown): UnattendedSettings {
  const read = new ReplyReader("自动运行设置回复无效");
  const record = read.record(value, "");
  return {
    resumeLending: read.member(record, "", "resumeLending", (v, p) => read.flag(v, p)),
    startAtLogin: read.member(record, "", "startAtLogin", (v, p) =>
      read.nullable(v, p, (n, q) => read.flag(n, q)),
    ),
  };
}
