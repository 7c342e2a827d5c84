import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import {
  defaultLendingRules,
  type LendingPause,
  type LendingRulesDocument,
  type LendingSnapshot,
} from "../../../bridge/lending-records";

export interface RulesFile {
  /** Where the rules are kept, as the native side names it. */
  file: string;
  /** What the file holds; null while loading or when it cannot be read. */
  saved: LendingRulesDocument | null;
  /** Why the file cannot be read; saving replaces it. */
  loadError: string;
  loaded: boolean;
  /** The rules as edited, shown by the form. */
  draft: LendingRulesDocument;
  edit: (change: (rules: LendingRulesDocument) => LendingRulesDocument) => void;
  save: () => Promise<void>;
  saving: boolean;
  /** The native side's refusal, word for word. */
  saveError: string;
  /** Raised at each successful save, for the confirmation. */
  savedCount: number;
  /** Reads the file's pause-now again, after something other than a save changed it. */
  refreshPause: () => Promise<void>;
}

type RulesBridge = Pick<DesktopBridge, "loadLendingRules" | "saveLendingRules">;

/**
 * The rules file and its edited copy. Pause-now lives in the same file but is set at once by its
 * buttons (and by the tray), never by a save: a save writes the pause the file holds at that
 * moment, read just before, so that it neither undoes nor revives one.
 */
export function useRulesFile(
  bridge: RulesBridge,
  onSaved: (snapshot: LendingSnapshot) => void,
): RulesFile {
  const [file, setFile] = useState("");
  const [saved, setSaved] = useState<LendingRulesDocument | null>(null);
  const [loadError, setLoadError] = useState("");
  const [loaded, setLoaded] = useState(false);
  const [draft, setDraft] = useState(defaultLendingRules);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [savedCount, setSavedCount] = useState(0);
  const gone = useRef(false);

  const takePause = useCallback((pause: LendingPause) => {
    setSaved((current) => (current === null ? current : { ...current, pause }));
    setDraft((current) => ({ ...current, pause }));
  }, []);

  useEffect(() => {
    gone.current = false;
    bridge.loadLendingRules().then(
      (result) => {
        if (gone.current) return;
        setFile(result.file);
        setSaved(result.rules);
        setLoadError(result.error ?? "");
        if (result.rules !== null) setDraft(result.rules);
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

  const refreshPause = useCallback(async () => {
    try {
      const result = await bridge.loadLendingRules();
      if (!gone.current && result.rules !== null) takePause(result.rules.pause);
    } catch {
      // The pause shown stays as it was; the live panel's reasons still tell the engine's view.
    }
  }, [bridge, takePause]);

  const latestDraft = useRef(draft);
  useEffect(() => {
    latestDraft.current = draft;
  });

  const save = useCallback(async () => {
    setSaving(true);
    setSaveError("");
    try {
      let pause = latestDraft.current.pause;
      try {
        const current = await bridge.loadLendingRules();
        if (current.rules !== null) pause = current.rules.pause;
      } catch {
        // Saving goes on with the pause last read.
      }
      const rules = { ...latestDraft.current, pause };
      const snapshot = await bridge.saveLendingRules(rules);
      if (gone.current) return;
      setSaved(rules);
      setLoadError("");
      takePause(pause);
      setSavedCount((count) => count + 1);
      onSaved(snapshot);
    } catch (error) {
      if (!gone.current) setSaveError(errorText(error));
    } finally {
      if (!gone.current) setSaving(false);
    }
  }, [bridge, onSaved, takePause]);

  return {
    file,
    saved,
    loadError,
    loaded,
    draft,
    edit: setDraft,
    save,
    saving,
    saveError,
    savedCount,
    refreshPause,
  };
}
