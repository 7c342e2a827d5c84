import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import {
  applyThemeMode,
  darkSchemeMedia,
  readStoredThemeMode,
  resolveTheme,
  storeThemeMode,
  type ResolvedTheme,
  type ThemeMode,
} from "./theme-mode";

export interface ThemeState {
  themeMode: ThemeMode;
  resolvedTheme: ResolvedTheme;
  setThemeMode: (mode: ThemeMode) => void;
}

const ThemeContext = createContext<ThemeState | undefined>(undefined);

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const [themeMode, setMode] = useState(readStoredThemeMode);
  const [resolvedTheme, setResolvedTheme] = useState(() => resolveTheme(themeMode));
  const modeRef = useRef(themeMode);

  // A layout effect, so that a changed mode never reaches the screen in the old colours. The
  // resolved theme needs no update here: it was resolved with the mode, on the first render or
  // in setThemeMode.
  useLayoutEffect(() => {
    modeRef.current = themeMode;
    applyThemeMode(themeMode);
  }, [themeMode]);

  useEffect(() => {
    const media = darkSchemeMedia();
    if (media === undefined) return;
    const followSystem = () => {
      if (modeRef.current === "system") setResolvedTheme(applyThemeMode("system"));
    };
    media.addEventListener("change", followSystem);
    return () => media.removeEventListener("change", followSystem);
  }, []);

  const setThemeMode = useCallback((mode: ThemeMode) => {
    const resolved = applyThemeMode(mode);
    storeThemeMode(mode);
    setMode(mode);
    setResolvedTheme(resolved);
  }, []);

  const state = useMemo(
    () => ({ themeMode, resolvedTheme, setThemeMode }),
    [themeMode, resolvedTheme, setThemeMode],
  );
  return <ThemeContext.Provider value={state}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (state === undefined) throw new Error("useTheme must be used within ThemeProvider.");
  return state;
}
