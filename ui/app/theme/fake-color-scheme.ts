/**
 * A stand-in for the operating system's colour scheme, since jsdom has no `matchMedia`: the
 * page's own query answers from `dark`, and `switchTo` fires its `change` event like a real
 * system switch.
 */
export function installColorScheme(dark: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const media = {
    media: "(prefers-color-scheme: dark)",
    get matches() {
      return dark;
    },
    addEventListener: (_type: "change", listener: (event: MediaQueryListEvent) => void) =>
      listeners.add(listener),
    removeEventListener: (_type: "change", listener: (event: MediaQueryListEvent) => void) =>
      listeners.delete(listener),
  };
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: () => media,
  });
  return {
    listenerCount: () => listeners.size,
    switchTo(nowDark: boolean) {
      dark = nowDark;
      for (const listener of listeners) listener({ matches: dark } as MediaQueryListEvent);
    },
    remove() {
      Reflect.deleteProperty(window, "matchMedia");
    },
  };
}
