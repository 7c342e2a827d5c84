export type ThemeMode = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export const themeStorageKey = "brindle-theme-mode";
export const darkSchemeQuery = "(prefers-color-scheme: dark)";

const themeModes: readonly string[] = ["system", "light", "dark"] satisfies ThemeMode[];

function isThemeMode(value: unknown): value is ThemeMode {
  return typeof value === "string" && themeModes.includes(value);
}

/** The stored mode; anything else, or storage that cannot be read, is "system". */
export function readStoredThemeMode(storage: Pick<Storage, "getItem"> = localStorage): ThemeMode {
  try {
    const stored = storage.getItem(themeStorageKey);
    return isThemeMode(stored) ? stored : "system";
  } catch {
    return "system";
  }
}

/** Remembers the mode; a storage that refuses it leaves the choice for this page life only. */
export function storeThemeMode(
  mode: ThemeMode,
  storage: Pick<Storage, "setItem"> = localStorage,
): void {
  try {
    storage.setItem(themeStorageKey, mode);
  } catch {
    // Ignored: the theme still applies, it is just not remembered.
  }
}

/** The operating system's colour scheme query, where the page's host offers one. */
export function darkSchemeMedia(): MediaQueryList | undefined {
  return typeof window.matchMedia === "function" ? window.matchMedia(darkSchemeQuery) : undefined;
}

export function resolveTheme(mode: ThemeMode): ResolvedTheme {
  if (mode !== "system") return mode;
  return darkSchemeMedia()?.matches === true ? "dark" : "light";
}

/**
 * Puts the mode on the document element, where the style sheet's theme rules look for it.
 * index.html repeats these steps (reading included) in a tiny inline script, so that the first
 * frame already has the stored theme while the module script is still loading; keep the two alike.
 */
export function applyThemeMode(
  mode: ThemeMode,
  root: HTMLElement = document.documentElement,
): ResolvedTheme {
  const resolved = resolveTheme(mode);
  root.setAttribute("data-theme-mode", mode);
  root.setAttribute("data-theme", resolved);
  root.style.setProperty("color-scheme", resolved);
  return resolved;
}
