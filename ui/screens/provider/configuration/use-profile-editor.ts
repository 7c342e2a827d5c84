import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { normalizeProfile } from "../../../profile/normalize-profile";
import { parseNumericInput, type NumericSettingName } from "../../../profile/numeric-settings";
import type { ProviderProfile } from "../../../profile/provider-profile";
import { resolveRuntime, runtimeTable } from "../../../runtimes/runtime-table";

export type ProfileChange = (profile: ProviderProfile) => ProviderProfile;

export interface ProfileEditor {
  profile: ProviderProfile;
  /** The newest profile, also between a change and the next drawing. */
  latest: () => ProviderProfile;
  setField: <K extends keyof ProviderProfile>(field: K, value: ProviderProfile[K]) => void;
  /** Applies a change and reports it only when it made a different record. */
  update: (change: ProfileChange) => void;
  switchRuntime: (value: string) => void;
  setNumber: (field: NumericSettingName, text: string) => void;
}

/**
 * The profile being edited. Every change is reported to the root at once, which stores it and
 * hands it back; a profile handed in that normalising changes is reported in its cleaned form.
 */
export function useProfileEditor(
  initialProfile: ProviderProfile,
  onProfileChange: (profile: ProviderProfile) => void,
): ProfileEditor {
  const [profile, setProfile] = useState(() => normalizeProfile(initialProfile));
  const latestRef = useRef(profile);
  const reportRef = useRef(onProfileChange);
  useLayoutEffect(() => {
    reportRef.current = onProfileChange;
  });

  const commit = useCallback((next: ProviderProfile) => {
    latestRef.current = next;
    setProfile(next);
    reportRef.current(next);
  }, []);

  useEffect(() => {
    const normalized = normalizeProfile(initialProfile);
    if (normalized === latestRef.current) return;
    latestRef.current = normalized;
    setProfile(normalized);
    if (normalized !== initialProfile) reportRef.current(normalized);
  }, [initialProfile]);

  const update = useCallback(
    (change: ProfileChange) => {
      const next = change(latestRef.current);
      if (next !== latestRef.current) commit(next);
    },
    [commit],
  );

  const setField = useCallback(
    <K extends keyof ProviderProfile>(field: K, value: ProviderProfile[K]) =>
      commit({ ...latestRef.current, [field]: value }),
    [commit],
  );

  const switchRuntime = useCallback(
    (value: string) => {
      const runtime = resolveRuntime(value);
      commit({
        ...latestRef.current,
        apiFormat: runtime,
        baseUrl: runtimeTable[runtime].defaultBaseUrl,
      });
    },
    [commit],
  );

  const setNumber = useCallback(
    (field: NumericSettingName, text: string) => setField(field, parseNumericInput(text, field)),
    [setField],
  );

  const latest = useCallback(() => latestRef.current, []);
  return { profile, latest, setField, update, switchRuntime, setNumber };
}
