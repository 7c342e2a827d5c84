export const uiScaleStorageKey = "brindle.ui.scale-percent.v1";
export const uiScaleLimits = { min: 80, max: 125, step: 5, normal: 100 } as const;

/** A whole multiple of 5 within 80..125; anything that is not a finite number is 100. */
export function normalizeUiScale(percent: number): number {
  if (!Number.isFinite(percent)) return uiScaleLimits.normal;
  const { min, max, step } = uiScaleLimits;
  const rounded = Math.round(percent / step) * step;
  return Math.min(max, Math.max(min, rounded));
}

/** The remembered scale; no entry, an empty one or unreadable storage is 100. */
export function readStoredUiScale(storage: Pick<Storage, "getItem"> = localStorage): number {
  let text: string | null;
  try {
    text = storage.getItem(uiScaleStorageKey);
  } catch {
    text = null;
  }
  if (text === null || text === "") return uiScaleLimits.normal;
  return normalizeUiScale(Number(text));
}

/** Scales the shell (the style sheet reads `--ui-scale`) and remembers the scale. */
export function applyUiScale(
  percent: number,
  root: HTMLElement = document.documentElement,
  storage: Pick<Storage, "setItem"> = localStorage,
): void {
  root.style.setProperty("--ui-scale", String(percent / 100));
  try {
    storage.setItem(uiScaleStorageKey, String(percent));
  } catch {
    // The scale still applies for this page life.
  }
}
