// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { BrowserBridge } from "../browser/browser-bridge";
import { AppRoot } from "./AppRoot";
import { installColorScheme } from "./theme/fake-color-scheme";
import { ThemeProvider } from "./theme/ThemeProvider";

const colorScheme = installColorScheme(true);
afterAll(() => colorScheme.remove());
afterEach(() => {
  cleanup();
  localStorage.clear();
});

/** The root on the stand-alone bridge; its version check finds no server and fails open. */
async function drawRoot(
  bridge = new BrowserBridge({ fetch: () => Promise.reject(new TypeError("offline")) }),
) {
  const user = userEvent.setup();
  const view = render(
    <ThemeProvider>
      <AppRoot bridge={bridge} />
    </ThemeProvider>,
  );
  // Let the start-up calls settle inside act.
  await act(async () => {});
  return { user, view, bridge };
}

const navigation = () => screen.getByRole("navigation", { name: "Vediz 功能导航" });
const navButton = (name: string) => within(navigation()).getByRole("button", { name });
const pages = (container: HTMLElement) => [
  ...container.querySelectorAll<HTMLElement>("main > .app-page"),
];

describe("AppRoot navigation", () => {
  it("starts on the provider page with both pages drawn", async () => {
    const { view } = await drawRoot();
    const [provider, consumer] = pages(view.container);
    expect(provider!.hidden).toBe(false);
    expect(consumer!.hidden).toBe(true);
    expect(provider!.querySelector(".provider-screen")).not.toBeNull();
    expect(consumer!.querySelector(".placeholder-panel")).not.toBeNull();
    expect(navButton("供应 Vediz").className).toBe("nav-button active");
    expect(navButton("P2P 获取").className).toBe("nav-button");
  });

  it("only hides and shows the pages, never drawing them anew", async () => {
    const { user, view } = await drawRoot();
    const [provider, consumer, rules] = pages(view.container);
    const providerScreen = provider!.firstElementChild;
    const placeholder = consumer!.firstElementChild;
    const rulesScreen = rules!.firstElementChild;

    await user.click(navButton("P2P 获取"));
    expect(provider!.hidden).toBe(true);
    expect(consumer!.hidden).toBe(false);
    expect(navButton("P2P 获取").className).toBe("nav-button active");
    expect(navButton("供应 Vediz").className).toBe("nav-button");
    expect(provider!.firstElementChild).toBe(providerScreen);

    await user.click(navButton("出借规则"));
    expect([provider, consumer, rules].map((page) => page!.hidden)).toEqual([true, true, false]);
    expect(navButton("出借规则").getAttribute("aria-current")).toBe("page");

    await user.click(navButton("供应 Vediz"));
    expect([provider, consumer, rules].map((page) => page!.hidden)).toEqual([false, true, true]);
    expect(pages(view.container)).toEqual([provider, consumer, rules]);
    expect(provider!.firstElementChild).toBe(providerScreen);
    expect(consumer!.firstElementChild).toBe(placeholder);
    expect(rules!.firstElementChild).toBe(rulesScreen);
  });

  it("lets the provider screen take in agent events while the P2P page is shown", async () => {
    const { user, view, bridge } = await drawRoot();
    await user.click(navButton("P2P 获取"));
    // The stand-alone bridge's agent starts and prints while the provider screen is hidden.
    await act(() => bridge.startProvider({ args: [], env: {}, controlPath: "control.json" }));
    await user.click(navButton("供应 Vediz"));
    const logView = view.container.querySelector(".log-stream")!;
    await waitFor(() => expect(logView.textContent).toContain("agent.start.ready"));
  });

  it("draws the icons the navigation names", async () => {
    await drawRoot();
    expect(navButton("供应 Vediz").querySelector(".lucide-server")).not.toBeNull();
    expect(navButton("P2P 获取").querySelector(".lucide-network")).not.toBeNull();
  });
});

describe("AppRoot sidebar", () => {
  it("shows the brand and the theme menu in its top row", async () => {
    const { view } = await drawRoot();
    const top = view.container.querySelector(".sidebar-top")!;
    const brand = top.querySelector(".brand-lockup")!;
    expect(brand.className).toBe("brand-lockup is-compact");
    expect(within(brand as HTMLElement).getByRole("img", { name: "霁川标志" })).not.toBeNull();
    expect(brand.querySelector(".brand-text")!.textContent).toBe("霁川 Vediz桌面端");
    expect(top.lastElementChild!.className).toBe("theme-dropdown");
  });

  it("ends with the scale control and the console line with the version", async () => {
    await drawRoot();
    const footer = screen.getByLabelText("本地控制台，当前版本 v0.6.2");
    expect(footer.tagName).toBe("FOOTER");
    expect(within(footer).getByRole("slider", { name: "UI 缩放比例" })).not.toBeNull();
    expect(within(footer).getByText("100%")).not.toBeNull();
    expect(footer.querySelector(".console-status")!.textContent).toBe("本地控制台v0.6.2");
  });

  it("shows the P2P placeholder with its icon, heading and text", async () => {
    const { user } = await drawRoot();
    await user.click(navButton("P2P 获取"));
    const heading = screen.getByRole("heading", { name: "获取 Vediz" });
    const panel = heading.closest(".placeholder-panel")!;
    expect(panel.querySelector(".placeholder-icon .lucide-construction")).not.toBeNull();
    expect(panel.textContent).toContain("当前版本暂未开放 P2P 获取 Vediz 功能。");
  });
});
