import { useEffect } from "react";
import { trimmedText } from "../../../text/trimmed-text";
import type { ProfileEditor } from "./use-profile-editor";

/**
 * Keeps the stored runtime model id on the one the form selects, so that a model or runtime
 * change, or a new catalog, never leaves an id behind that the runtime does not offer.
 */
export function useRuntimeModelSync(editor: ProfileEditor, effectiveRuntimeModelId: string): void {
  const storedId = trimmedText(editor.profile.runtimeModelId);
  const { setField } = editor;
  useEffect(() => {
    if (effectiveRuntimeModelId !== "" && effectiveRuntimeModelId !== storedId) {
      setField("runtimeModelId", effectiveRuntimeModelId);
    }
  }, [effectiveRuntimeModelId, storedId, setField]);
}
