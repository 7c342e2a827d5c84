// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installColorScheme } from "./fake-color-scheme";
import { ThemeDropdown } from "./ThemeDropdown";
import { ThemeProvider, useTheme } from "./ThemeProvider";
import { applyThemeMode, readStoredThemeMode, themeStorageKey } from "./theme-mode";

let colorScheme = installColorScheme(true);

afterEach(() => {
  cleanup();
  colorScheme.remove();
  colorScheme = installColorScheme(true);
  localStorage.clear();
  for (const name of ["data-theme", "data-theme-mode", "style"]) {
    document.documentElement.removeAttribute(name);
  }
});

const root = document.documentElement;
const documentTheme = () => ({
  theme: root.getAttribute("data-theme"),
  mode: root.getAttribute("data-theme-mode"),
  colorScheme: root.style.getPropertyValue("color-scheme"),
});

function drawDropdown() {
  const user = userEvent.setup();
  render(
    <ThemeProvider>
      <ThemeDropdown />
      <p>outside</p>
    </ThemeProvider>,
  );
  return user;
}

const trigger = () => screen.getByRole("button", { name: "主题切换" });
const menu = () => screen.queryByRole("menu", { name: "主题选项" });

describe("reading the stored theme mode", () => {
  it.each([
    { stored: null, mode: "system" },
    { stored: "light", mode: "light" },
    { stored: "dark", mode: "dark" },
    { stored: "system", mode: "system" },
    { stored: "Dark", mode: "system" },
    { stored: "", mode: "system" },
  ])("$stored reads as $mode", ({ stored, mode }) => {
    if (stored !== null) localStorage.setItem(themeStorageKey, stored);
    expect(readStoredThemeMode()).toBe(mode);
  });

  it("reads system when storage cannot be read", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readStoredThemeMode(refusing)).toBe("system");
  });
});

describe("applying a theme mode", () => {
  it.each([
    { mode: "system", dark: true, resolved: "dark" },
    { mode: "system", dark: false, resolved: "light" },
    { mode: "light", dark: true, resolved: "light" },
    { mode: "dark", dark: false, resolved: "dark" },
  ] as const)("$mode with a dark system $dark is $resolved", ({ mode, dark, resolved }) => {
    colorScheme.switchTo(dark);
    expect(applyThemeMode(mode)).toBe(resolved);
    expect(documentTheme()).toEqual({ theme: resolved, mode, colorScheme: resolved });
  });
});

describe("ThemeProvider", () => {
  it("applies the stored mode before it is painted", () => {
    localStorage.setItem(themeStorageKey, "light");
    const { result } = renderHook(useTheme, { wrapper: ThemeProvider });
    expect(result.current.themeMode).toBe("light");
    expect(result.current.resolvedTheme).toBe("light");
    expect(documentTheme()).toEqual({ theme: "light", mode: "light", colorScheme: "light" });
  });

  it("stores a chosen mode and puts it on the document", () => {
    const { result } = renderHook(useTheme, { wrapper: ThemeProvider });
    act(() => result.current.setThemeMode("light"));
    expect(localStorage.getItem(themeStorageKey)).toBe("light");
    expect(result.current).toMatchObject({ themeMode: "light", resolvedTheme: "light" });
    expect(documentTheme().theme).toBe("light");
  });

  it("ignores a storage that refuses the mode", () => {
    const { result } = renderHook(useTheme, { wrapper: ThemeProvider });
    const refusal = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    try {
      act(() => result.current.setThemeMode("dark"));
    } finally {
      refusal.mockRestore();
    }
    expect(result.current.themeMode).toBe("dark");
    expect(documentTheme().theme).toBe("dark");
  });

  it("follows the operating system at once in mode system", () => {
    const { result } = renderHook(useTheme, { wrapper: ThemeProvider });
    expect(documentTheme()).toEqual({ theme: "dark", mode: "system", colorScheme: "dark" });
    act(() => colorScheme.switchTo(false));
    expect(result.current.resolvedTheme).toBe("light");
    expect(documentTheme()).toEqual({ theme: "light", mode: "system", colorScheme: "light" });
  });

  it("stays light in mode light when the operating system changes", () => {
    localStorage.setItem(themeStorageKey, "light");
    const { result } = renderHook(useTheme, { wrapper: ThemeProvider });
    act(() => colorScheme.switchTo(false));
    act(() => colorScheme.switchTo(true));
    expect(result.current.resolvedTheme).toBe("light");
    expect(documentTheme().theme).toBe("light");
  });

  it("listens to the system for its whole life and no longer", () => {
    const { unmount } = renderHook(useTheme, { wrapper: ThemeProvider });
    expect(colorScheme.listenerCount()).toBe(1);
    unmount();
    expect(colorScheme.listenerCount()).toBe(0);
  });

  it("resolves system as light where no colour scheme query exists", () => {
    colorScheme.remove();
    const { result } = renderHook(useTheme, { wrapper: ThemeProvider });
    expect(result.current.resolvedTheme).toBe("light");
  });

  it("refuses useTheme outside a provider", () => {
    expect(() => renderHook(useTheme)).toThrow("useTheme must be used within ThemeProvider.");
  });
});

describe("ThemeDropdown", () => {
  it("shows the system tooltip with the resolved theme and the matching icon", () => {
    drawDropdown();
    expect(trigger().title).toBe("跟随系统，当前为深色");
    expect(trigger().querySelector(".lucide-moon-star")).not.toBeNull();
    act(() => colorScheme.switchTo(false));
    expect(trigger().title).toBe("跟随系统，当前为浅色");
    expect(trigger().querySelector(".lucide-sun-medium")).not.toBeNull();
  });

  it("opens a menu of the three modes with the current one checked", async () => {
    const user = drawDropdown();
    expect(trigger().getAttribute("aria-haspopup")).toBe("menu");
    expect(trigger().getAttribute("aria-expanded")).toBe("false");
    expect(menu()).toBeNull();
    await user.click(trigger());
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(trigger().parentElement!.className).toBe("theme-dropdown is-open");
    const items = screen.getAllByRole("menuitemradio");
    expect(items.map((item) => [item.textContent, item.title])).toEqual([
      ["系统", "跟随系统"],
      ["浅色", "浅色"],
      ["深色", "深色"],
    ]);
    expect(items.map((item) => item.getAttribute("aria-checked"))).toEqual([
      "true",
      "false",
      "false",
    ]);
    expect(items[0]!.className).toBe("theme-menu-item is-active");
    expect(items[1]!.className).toBe("theme-menu-item");
    const checks = items.map((item) =>
      item.querySelector(".theme-menu-check")!.getAttribute("visibility"),
    );
    expect(checks).toEqual(["visible", "hidden", "hidden"]);
  });

  it("sets the chosen mode, stores it and closes", async () => {
    const user = drawDropdown();
    await user.click(trigger());
    await user.click(screen.getByRole("menuitemradio", { name: "浅色" }));
    expect(menu()).toBeNull();
    expect(localStorage.getItem(themeStorageKey)).toBe("light");
    expect(documentTheme()).toEqual({ theme: "light", mode: "light", colorScheme: "light" });
    expect(trigger().title).toBe("浅色");
  });

  it("hands the focus back to the button after a choice by pointer", async () => {
    const user = drawDropdown();
    await user.click(trigger());
    await user.click(screen.getByRole("menuitemradio", { name: "深色" }));
    expect(document.activeElement).toBe(trigger());
  });

  it("works as a menu button from the keyboard", async () => {
    const user = drawDropdown();
    const focusedItem = () => document.activeElement?.textContent;
    await user.tab();
    expect(document.activeElement).toBe(trigger());

    await user.keyboard("{Enter}");
    expect(menu()).not.toBeNull();
    expect(focusedItem()).toBe("系统");
    await user.keyboard("{ArrowDown}");
    expect(focusedItem()).toBe("浅色");
    await user.keyboard("{ArrowUp}{ArrowUp}");
    expect(focusedItem()).toBe("深色");
    await user.keyboard("{Home}");
    expect(focusedItem()).toBe("系统");
    await user.keyboard("{End}");
    expect(focusedItem()).toBe("深色");
    await user.keyboard("{Escape}");
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(localStorage.getItem(themeStorageKey)).toBeNull();

    await user.keyboard("{ArrowUp}");
    expect(focusedItem()).toBe("深色");
    await user.keyboard("{ArrowUp}");
    await user.keyboard(" ");
    expect(menu()).toBeNull();
    expect(localStorage.getItem(themeStorageKey)).toBe("light");
    expect(document.activeElement).toBe(trigger());

    await user.keyboard(" ");
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(localStorage.getItem(themeStorageKey)).toBe("dark");
    expect(document.activeElement).toBe(trigger());
  });

  it.each([
    {
      name: "a second click",
      close: (user: ReturnType<typeof userEvent.setup>) => user.click(trigger()),
    },
    {
      name: "Escape",
      close: (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}"),
    },
    {
      name: "a pointer press outside",
      close: async () => void fireEvent.pointerDown(screen.getByText("outside")),
    },
  ])("closes on $name", async ({ close }) => {
    const user = drawDropdown();
    await user.click(trigger());
    await close(user);
    expect(menu()).toBeNull();
  });

  it("stays open on a pointer press inside the menu", async () => {
    const user = drawDropdown();
    await user.click(trigger());
    fireEvent.pointerDown(menu()!);
    expect(menu()).not.toBeNull();
  });
});
