// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { installColorScheme } from "./fake-color-scheme";
import { applyThemeMode, readStoredThemeMode, themeStorageKey } from "./theme-mode";

// The document's inline script colours the first frame before the module script has loaded.
const pageDocument = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "../../index.html"),
  "utf8",
);
const inlineScript = /<script>([^<]*)<\/script>/.exec(pageDocument)?.[1] ?? "";

const root = document.documentElement;
function documentTheme() {
  const theme = {
    theme: root.getAttribute("data-theme"),
    mode: root.getAttribute("data-theme-mode"),
    colorScheme: root.style.getPropertyValue("color-scheme"),
  };
  for (const name of ["data-theme", "data-theme-mode", "style"]) root.removeAttribute(name);
  return theme;
}

afterEach(() => localStorage.clear());

describe("the first-frame theme script", () => {
  it("is in the page document", () => {
    expect(inlineScript).toContain(themeStorageKey);
  });

  const cases = [
    { stored: null, system: "dark" },
    { stored: null, system: "light" },
    { stored: null, system: "missing" },
    { stored: "system", system: "missing" },
    { stored: "light", system: "dark" },
    { stored: "dark", system: "light" },
    { stored: "dark", system: "missing" },
    { stored: "sepia", system: "missing" },
  ] as const;

  it.each(cases)(
    "stored $stored, system scheme $system: the same theme as the page script",
    ({ stored, system }) => {
      if (stored !== null) localStorage.setItem(themeStorageKey, stored);
      const scheme = system === "missing" ? undefined : installColorScheme(system === "dark");
      try {
        applyThemeMode(readStoredThemeMode());
        const expected = documentTheme();
        // Indirect eval: the script runs in the global scope, as the browser runs it.
        (0, eval)(inlineScript);
        expect(documentTheme()).toEqual(expected);
        expect(expected.theme).not.toBeNull();
      } finally {
        scheme?.remove();
      }
    },
  );
});
