import { Check, MonitorCog, MoonStar, SunMedium, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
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

/** Where the focus goes in a menu of `count` items, from `index`, for a key; none for other keys. */
function menuFocusTarget(key: string, index: number, count: number): number | undefined {
  switch (key) {
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowUp":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

/**
 * The round theme button of the sidebar with its menu of the three modes, a menu button for the
 * keyboard too: opening puts the focus on an item, the arrow keys, Home and End move it, Enter
 * and Space choose, and choosing or Escape hands the focus back to the button.
 */
export function ThemeDropdown() {
  const { themeMode, resolvedTheme, setThemeMode } = useTheme();
  const [open, setOpen] = useState(false);
  const [focusIndex, setFocusIndex] = useState(0);
  const dropdownRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);

  // Registered once for the menu's whole life; closing a closed menu changes nothing.
  useEffect(() => {
    const closeOnOutsidePointer = (event: PointerEvent) => {
      if (!dropdownRef.current?.contains(event.target as Node | null)) setOpen(false);
    };
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      // The menu's items go away with it; a focus inside would otherwise fall to the page.
      if (dropdownRef.current?.contains(document.activeElement)) triggerRef.current?.focus();
    };
    document.addEventListener("pointerdown", closeOnOutsidePointer);
    document.addEventListener("keydown", closeOnEscape);
    return () => {
      document.removeEventListener("pointerdown", closeOnOutsidePointer);
      document.removeEventListener("keydown", closeOnEscape);
    };
  }, []);

  useEffect(() => {
    if (open) itemRefs.current[focusIndex]?.focus();
  }, [open, focusIndex]);

  const openAt = (index: number) => {
    setFocusIndex(index);
    setOpen(true);
  };

  const choose = (mode: ThemeMode) => {
    setThemeMode(mode);
    setOpen(false);
    triggerRef.current?.focus();
  };

  const onTriggerKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    switch (event.key) {
      case "ArrowDown":
      case "Enter":
      case " ":
        openAt(0);
        break;
      case "ArrowUp":
        openAt(themeOptions.length - 1);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const onItemKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key === "Tab") {
      setOpen(false);
      return;
    }
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose(themeOptions[index]!.mode);
      return;
    }
    const target = menuFocusTarget(event.key, index, themeOptions.length);
    if (target === undefined) return;
    event.preventDefault();
    setFocusIndex(target);
  };

  const TriggerIcon = resolvedTheme === "dark" ? MoonStar : SunMedium;
  return (
    <div ref={dropdownRef} className={open ? "theme-dropdown is-open" : "theme-dropdown"}>
      <button
        ref={triggerRef}
        type="button"
        className="theme-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="主题切换"
        title={triggerTooltip(themeMode, resolvedTheme)}
        onClick={() => (open ? setOpen(false) : openAt(0))}
        onKeyDown={onTriggerKeyDown}
      >
        <TriggerIcon size={18} aria-hidden="true" />
      </button>
      {open && (
        <div className="theme-menu" role="menu" aria-label="主题选项">
          {themeOptions.map(({ mode, icon: Icon, label, shortLabel }, index) => {
            const current = mode === themeMode;
            return (
              <button
                key={mode}
                ref={(item) => {
                  itemRefs.current[index] = item;
                }}
                type="button"
                role="menuitemradio"
                aria-checked={current}
                tabIndex={-1}
                className={current ? "theme-menu-item is-active" : "theme-menu-item"}
                title={label}
                onClick={() => choose(mode)}
                onKeyDown={(event) => onItemKeyDown(event, index)}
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
