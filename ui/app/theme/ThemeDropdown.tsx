import { Check, MonitorCog, MoonStar, SunMedium, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ResolvedTheme, ThemeMode } from "./theme-mode";
import { useTheme } from "./ThemeProvider";

interface ThemeOption {
  mode: ThemeMode;
  icon: LucideIcon;
  label: string;
  shortLabel: string;
}

export const themeOptions: readonly ThemeOption[] = [
  { mode: "system", icon: MonitorCog, label: "跟随系统", shortLabel: "系统" },
  { mode: "light", icon: SunMedium, label: "浅色", shortLabel: "浅色" },
  { mode: "dark", icon: MoonStar, label: "深色", shortLabel: "深色" },
];

const resolvedLabels: Readonly<Record<ResolvedTheme, string>> = { dark: "深色", light: "浅色" };

function triggerTooltip(mode: ThemeMode, resolved: ResolvedTheme): string {
  if (mode === "system") return `跟随系统，当前为${resolvedLabels[resolved]}`;
  return themeOptions.find((option) => option.mode === mode)!.label;
}

/** The round theme button of the sidebar with its menu of the three modes. */
export function ThemeDropdown() {
  const { themeMode, resolvedTheme, setThemeMode } = useTheme();
  const [open, setOpen] = useState(false);
  const dropdownRef = useRef<HTMLDivElement>(null);

  // Registered once for the menu's whole life; closing a closed menu changes nothing.
  useEffect(() => {
    const closeOnOutsidePointer = (event: PointerEvent) => {
      if (!dropdownRef.current?.contains(event.target as Node | null)) setOpen(false);
    };
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", closeOnOutsidePointer);
    document.addEventListener("keydown", closeOnEscape);
    return () => {
      document.removeEventListener("pointerdown", closeOnOutsidePointer);
      document.removeEventListener("keydown", closeOnEscape);
    };
  }, []);

  const TriggerIcon = resolvedTheme === "dark" ? MoonStar : SunMedium;
  return (
    <div ref={dropdownRef} className={open ? "theme-dropdown is-open" : "theme-dropdown"}>
      <button
        type="button"
        className="theme-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="主题切换"
        title={triggerTooltip(themeMode, resolvedTheme)}
        onClick={() => setOpen(!open)}
      >
        <TriggerIcon size={18} aria-hidden="true" />
      </button>
      {open && (
        <div className="theme-menu" role="menu" aria-label="主题选项">
          {themeOptions.map(({ mode, icon: Icon, label, shortLabel }) => {
            const current = mode === themeMode;
            return (
              <button
                key={mode}
                type="button"
                role="menuitemradio"
                aria-checked={current}
                className={current ? "theme-menu-item is-active" : "theme-menu-item"}
                title={label}
                onClick={() => {
                  setThemeMode(mode);
                  setOpen(false);
                }}
              >
                <Icon size={16} aria-hidden="true" />
                <span>{shortLabel}</span>
                <Check
                  size={15}
                  aria-hidden="true"
                  className="theme-menu-check"
                  visibility={current ? "visible" : "hidden"}
                />
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
