import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { documentTheme, saveScreenshot, useBuiltPage } from "./app-page";

const darkBackground = "rgb(6, 6, 17)";
const lightBackground = "rgb(246, 248, 252)";

const open = useBuiltPage();

describe("theme", () => {
  it("colours the first frame from storage before the page script runs", async () => {
    const page = await open({ storage: { "brindle-theme-mode": "light" } });
    // Without its script the page is only the document, its style sheet and the inline step.
    await page.route("**/assets/*.js", (route) => route.abort());
    await page.reload();
    expect(await page.locator("#root").innerHTML()).toBe("");
    expect(await documentTheme(page)).toMatchObject({
      theme: "light",
      mode: "light",
      colorScheme: "light",
      background: lightBackground,
    });
  });

  it("switches through the menu, stores the mode and keeps it across a reload", async () => {
    const page = await open();
    expect(await documentTheme(page)).toMatchObject({
      theme: "dark",
      mode: "system",
      background: darkBackground,
      stored: null,
    });
    const trigger = page.getByRole("button", { name: "主题切换" });
    expect(await trigger.getAttribute("title")).toBe("跟随系统，当前为深色");

    await trigger.click();
    await page.getByRole("menuitemradio", { name: "浅色" }).click();
    expect(await page.getByRole("menu").count()).toBe(0);
    expect(await documentTheme(page)).toMatchObject({
      theme: "light",
      mode: "light",
      colorScheme: "light",
      background: lightBackground,
      stored: "light",
    });

    await page.reload();
    await page.locator(".app-shell").waitFor();
    expect(await documentTheme(page)).toMatchObject({
      theme: "light",
      background: lightBackground,
    });
    expect(await trigger.getAttribute("title")).toBe("浅色");
  });

  it("follows the operating system in mode system, and not in mode dark", async () => {
    const page = await open({ colorScheme: "light" });
    expect(await documentTheme(page)).toMatchObject({ theme: "light", mode: "system" });
    await page.emulateMedia({ colorScheme: "dark" });
    await expect
      .poll(() => documentTheme(page))
      .toMatchObject({ theme: "dark", background: darkBackground });

    await page.getByRole("button", { name: "主题切换" }).click();
    await page.getByRole("menuitemradio", { name: "深色" }).click();
    await page.emulateMedia({ colorScheme: "light" });
    // Give a wrong switch the time to happen before looking.
    await page.waitForTimeout(200);
    expect(await documentTheme(page)).toMatchObject({ theme: "dark", stored: "dark" });
  });

  it("is a menu button for the keyboard, handing the focus back after a choice", async () => {
    const page = await open();
    const trigger = page.getByRole("button", { name: "主题切换" });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("title"));
    await trigger.focus();
    await page.keyboard.press("Enter");
    expect(await focused()).toBe("跟随系统");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("浅色");
    await page.keyboard.press("Escape");
    expect(await page.getByRole("menu").count()).toBe(0);
    expect(await focused()).toBe("跟随系统，当前为深色");

    await page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("深色");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    expect(await documentTheme(page)).toMatchObject({ theme: "light", stored: "light" });
    expect(await focused()).toBe("浅色");
  });

  it("closes the menu on Escape and on a press outside", async () => {
    const page = await open();
    const trigger = page.getByRole("button", { name: "主题切换" });
    await trigger.click();
    await page.keyboard.press("Escape");
    expect(await page.getByRole("menu").count()).toBe(0);
    await trigger.click();
    await page.locator(".toolbar h1").click();
    expect(await page.getByRole("menu").count()).toBe(0);
  });
});

/** The shell's box on screen and the scale the document carries. */
function shellGeometry(page: Page) {
  return page.evaluate(() => {
    const box = document.querySelector(".app-shell")!.getBoundingClientRect();
    return {
      scale: document.documentElement.style.getPropertyValue("--ui-scale"),
      stored: localStorage.getItem("brindle.ui.scale-percent.v1"),
      width: Math.round(box.width),
      height: Math.round(box.height),
      windowWidth: innerWidth,
      windowHeight: innerHeight,
    };
  });
}

describe("UI scale", () => {
  it("scales the shell so that it still fills the window, and remembers the scale", async () => {
    const page = await open();
    expect(await shellGeometry(page)).toMatchObject({ scale: "1", stored: "100" });
    const slider = page.getByRole("slider", { name: "UI 缩放比例" });
    await slider.focus();
    for (let step = 0; step < 3; step += 1) await page.keyboard.press("ArrowRight");

    const scaled = await shellGeometry(page);
    expect(scaled).toMatchObject({ scale: "1.15", stored: "115" });
    expect(scaled.width).toBe(scaled.windowWidth);
    expect(scaled.height).toBe(scaled.windowHeight);
    expect(await page.locator("output[for=ui-scale-slider]").textContent()).toBe("115%");
    await saveScreenshot(page, "dark-wide-scale-115");

    await page.reload();
    await page.locator(".app-shell").waitFor();
    expect(await shellGeometry(page)).toMatchObject({ scale: "1.15", stored: "115" });
  });

  it("keeps to 80..125 in steps of 5", async () => {
    const page = await open({ storage: { "brindle.ui.scale-percent.v1": "87" } });
    expect(await shellGeometry(page)).toMatchObject({ scale: "0.85", stored: "85" });
    const slider = page.getByRole("slider", { name: "UI 缩放比例" });
    await slider.focus();
    await page.keyboard.press("Home");
    expect(await shellGeometry(page)).toMatchObject({ scale: "0.8", stored: "80" });
    await page.keyboard.press("End");
    const largest = await shellGeometry(page);
    expect(largest).toMatchObject({ scale: "1.25", stored: "125" });
    expect(largest.width).toBe(largest.windowWidth);
  });
});

describe("navigation", () => {
  it("hides the provider screen behind the P2P page and brings it back as it was", async () => {
    const page = await open();
    const provider = page.locator(".app-page").nth(0);
    const consumer = page.locator(".app-page").nth(1);
    await page.getByRole("button", { name: "P2P 获取" }).click();
    expect(await provider.isHidden()).toBe(true);
    expect(await page.getByRole("heading", { name: "获取 Vediz" }).isVisible()).toBe(true);
    await saveScreenshot(page, "dark-wide-p2p");

    await page.getByRole("button", { name: "供应 Vediz" }).click();
    expect(await consumer.isHidden()).toBe(true);
    expect(await provider.isVisible()).toBe(true);
  });
});

/** Where the layout puts things, read in the page. */
function layout(page: Page) {
  return page.evaluate(() => {
    const columns = (selector: string) => {
      const element = document.querySelector(selector);
      return element === null
        ? undefined
        : getComputedStyle(element).gridTemplateColumns.split(" ").length;
    };
    const navTops = [...document.querySelectorAll(".nav-button")].map((button) =>
      Math.round(button.getBoundingClientRect().top),
    );
    const footer = document.querySelector(".sidebar-footer");
    return {
      shellColumns: columns(".app-shell"),
      requiredColumns: columns(".field-grid:not(.advanced-grid)"),
      advancedColumns: columns(".advanced-grid"),
      navigationRow: new Set(navTops).size === 1,
      footerShown: footer !== null && getComputedStyle(footer).display !== "none",
      toolbarDirection: getComputedStyle(document.querySelector(".toolbar")!).flexDirection,
      logHeight: Math.round(document.querySelector(".log-stream")!.getBoundingClientRect().height),
    };
  });
}

async function openAdvanced(page: Page) {
  await page.getByRole("button", { name: "高级配置" }).click();
}

describe("layouts", () => {
  it("wide: sidebar beside the content, two and three field columns", async () => {
    const page = await open({ viewport: { width: 1400, height: 960 } });
    await openAdvanced(page);
    expect(await layout(page)).toMatchObject({
      shellColumns: 2,
      requiredColumns: 2,
      advancedColumns: 3,
      navigationRow: false,
      footerShown: true,
      toolbarDirection: "row",
    });
  });

  it("at most 1180 px: both field grids in two columns", async () => {
    const page = await open({ viewport: { width: 1100, height: 900 } });
    await openAdvanced(page);
    expect(await layout(page)).toMatchObject({
      shellColumns: 2,
      requiredColumns: 2,
      advancedColumns: 2,
    });
  });

  it("at most 900 px: a top bar with the navigation in a row, no footer, a 420 px log", async () => {
    const page = await open({ viewport: { width: 860, height: 900 } });
    expect(await layout(page)).toMatchObject({
      shellColumns: 1,
      navigationRow: true,
      footerShown: false,
      toolbarDirection: "row",
      logHeight: 420,
    });
  });

  it("at most 680 px: the toolbar stacks and every grid has one column", async () => {
    const page = await open({ viewport: { width: 640, height: 900 } });
    await openAdvanced(page);
    expect(await layout(page)).toMatchObject({
      shellColumns: 1,
      requiredColumns: 1,
      advancedColumns: 1,
      toolbarDirection: "column",
    });
    const radius = await page
      .locator(".toolbar")
      .evaluate((toolbar) => getComputedStyle(toolbar).borderTopLeftRadius);
    expect(radius).toBe("24px");
  });
});

/** Whether every option of the open list can be seen and hit where it is drawn. */
function optionsInView(page: Page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".desktop-select-option")].map((option) => {
      const box = option.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return { option: option.textContent, shown: hit !== null && option.contains(hit) };
    }),
  );
}

describe("an open select near the bottom of the page", () => {
  it.each([
    { width: 1240, height: 960 },
    { width: 860, height: 900 },
    { width: 640, height: 1000 },
  ])("shows every option at $width x $height", async (viewport) => {
    const page = await open({ viewport });
    await openAdvanced(page);
    // Where the page scrolls, bring the log level to its bottom edge first.
    await page.evaluate(() => {
      const scroller = document.querySelector(".app-page")!;
      const trigger = document.querySelector("#provider-logLevel")!;
      scroller.scrollTop +=
        trigger.getBoundingClientRect().bottom - scroller.getBoundingClientRect().bottom;
    });
    await page.locator("#provider-logLevel").click();
    await page.getByRole("listbox").waitFor();
    const options = await optionsInView(page);
    expect(options).toHaveLength(5);
    expect(options.filter(({ shown }) => !shown)).toEqual([]);
  });
});

describe("screenshots", () => {
  it.each([
    { theme: "dark", width: 1240, height: 960 },
    { theme: "light", width: 1240, height: 960 },
    { theme: "dark", width: 860, height: 1000 },
    { theme: "light", width: 860, height: 1000 },
    { theme: "dark", width: 640, height: 1000 },
    { theme: "light", width: 640, height: 1000 },
  ] as const)("$theme at $width px", async ({ theme, width, height }) => {
    const page = await open({
      viewport: { width, height },
      storage: { "brindle-theme-mode": theme },
    });
    expect((await documentTheme(page)).theme).toBe(theme);
    await saveScreenshot(page, `${theme}-${width}`);
  });

  it.each(["dark", "light"] as const)(
    "%s with an open select and the theme menu",
    async (theme) => {
      const page = await open({ storage: { "brindle-theme-mode": theme } });
      await page.locator("#provider-runtime").click();
      await page.locator(".desktop-select-menu").waitFor();
      await saveScreenshot(page, `${theme}-wide-select-open`);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "主题切换" }).click();
      await saveScreenshot(page, `${theme}-wide-theme-menu`);
    },
  );
});

describe("screen states", () => {
  it.each(["dark", "light"] as const)("%s: the key warning dialog", async (theme) => {
    const page = await open({ storage: { "brindle-theme-mode": theme } });
    await page.locator("#provider-api-key").fill("abc-wrong-prefix");
    await page.locator("#provider-api-key").blur();
    await page.getByRole("alertdialog").waitFor();
    await saveScreenshot(page, `${theme}-wide-key-warning`);
  });

  it.each(["dark", "light"] as const)("%s: supplying, with the save toast", async (theme) => {
    const page = await open({ storage: { "brindle-theme-mode": theme } });
    await page.locator("#provider-api-key").fill("vdz-0123456789abcdef");
    await page.getByRole("button", { name: "启动" }).click();
    await page.getByRole("button", { name: "Token等单中" }).waitFor();
    await page.getByRole("button", { name: "保存" }).click();
    await page.locator(".floating-toast-shell").waitFor();
    await page.waitForTimeout(400);
    await saveScreenshot(page, `${theme}-wide-supplying`);
  });
});
