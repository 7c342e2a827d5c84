import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import {
  defaultUnattendedSettings,
  type UnattendedSettings,
} from "../../../bridge/unattended-settings";

export interface UnattendedSettingsFlow {
  /** What the native side last answered; the defaults until then or while its file is broken. */
  settings: UnattendedSettings;
  loaded: boolean;
  /** Why the settings cannot be read; the next change replaces the file. */
  loadError: string;
  busy: boolean;
  /** The native side's refusal of the last change, word for word. */
  saveError: string;
  setResumeLending: (on: boolean) => Promise<void>;
  setStartAtLogin: (on: boolean) => Promise<void>;
}

type UnattendedBridge = Pick<DesktopBridge, "loadUnattendedSettings" | "saveUnattendedSettings">;

/**
 * The two unattended switches. Each takes effect at once (the rules' "保存规则" does not cover
 * them): the switch shows what the native side answered, so one it refused springs back.
 */
export function useUnattendedSettings(bridge: UnattendedBridge): UnattendedSettingsFlow {
  const [settings, setSettings] = useState<UnattendedSettings>(defaultUnattendedSettings);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [busy, setBusy] = useState(false);
  const [saveError, setSaveError] = useState("");
  const gone = useRef(false);

  useEffect(() => {
    gone.current = false;
    bridge.loadUnattendedSettings().then(
      (answer) => {
        if (gone.current) return;
        setSettings(answer);
        setLoaded(true);
      },
      (error: unknown) => {
        if (gone.current) return;
        setLoadError(errorText(error));
        setLoaded(true);
      },
    );
    return () => {
      gone.current = true;
    };
  }, [bridge]);

  const save = useCallback(
    async (resumeLending: boolean, startAtLogin?: boolean) => {
      setBusy(true);
      setSaveError("");
      try {
        const answer = await bridge.saveUnattendedSettings(
          startAtLogin === undefined ? { resumeLending } : { resumeLending, startAtLogin },
        );
        if (gone.current) return;
        setSettings(answer);
        setLoadError("");
      } catch (error) {
        if (gone.current) return;
        setSaveError(errorText(error));
        // Part of the change may have been made (the file, not the system's entry): show what is.
        bridge.loadUnattendedSettings().then(
          (answer) => {
            if (!gone.current) setSettings(answer);
          },
          () => {},
        );
      } finally {
        if (!gone.current) setBusy(false);
      }
    },
    [bridge],
  );

  const setResumeLending = useCallback((on: boolean) => save(on), [save]);
  const setStartAtLogin = useCallback(
    (on: boolean) => save(settings.resumeLending, on),
    [save, settings.resumeLending],
  );

  return { settings, loaded, loadError, busy, saveError, setResumeLending, setStartAtLogin };
}
