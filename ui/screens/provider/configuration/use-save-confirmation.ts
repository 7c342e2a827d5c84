import { useCallback, useEffect, useRef, useState } from "react";

export const saveConfirmationMs = 2600;

/**
 * The "saved" toast. Each save draws a fresh toast (its key changes), so that its fade starts
 * over, and holds it for the full time from that save.
 */
export function useSaveConfirmation(): { toastKey: number | undefined; confirm: () => void } {
  const [toastKey, setToastKey] = useState<number | undefined>(undefined);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const confirm = useCallback(() => {
    clearTimeout(timer.current);
    setToastKey((previous) => (previous ?? 0) + 1);
    timer.current = setTimeout(() => setToastKey(undefined), saveConfirmationMs);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);
  return { toastKey, confirm };
}
