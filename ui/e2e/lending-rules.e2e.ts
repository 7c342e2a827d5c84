import { describe, expect, it } from "vitest";
import { saveScreenshot, useBuiltPage } from "./app-page";
import { fillExampleRules, openRulesPage } from "./lending-rules-page";

const open = useBuiltPage();

describe("the lending rules page", () => {
  it("is the third navigation button and hides the provider screen", async () => {
    const page = await open();
    const buttons = await page.locator(".sidebar-nav .nav-button").allInnerTexts();
    expect(buttons).toEqual(["供应 Vediz", "P2P 获取", "出借规则"]);
    await openRulesPage(page);
    expect(await page.locator(".app-page").nth(0).isHidden()).toBe(true);
    expect(await page.locator(".app-page").nth(2).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "出借规则" }).getAttribute("aria-current")).toBe(
      "page",
    );
  });

  it("saves the edited rules, which the page finds again after a reload", async () => {
    const page = await open();
    await openRulesPage(page);
    await fillExampleRules(page);
    await expect
      .poll(() => page.locator("#lending-window-1-note").innerText())
      .toBe("跨越午夜，到次日结束");
    await page.getByRole("button", { name: "保存规则" }).click();
    await page.getByText("规则已保存").waitFor();

    await page.reload();
    await openRulesPage(page);
    expect(await page.locator("#lending-window-1-start").inputValue()).toBe("22:00");
    expect(await page.locator("#lending-idle-minutes").inputValue()).toBe("10");
    expect(await page.locator(".program-name").allInnerTexts()).toEqual(["game.exe", "obs64"]);
    expect(await page.getByRole("switch", { name: /全屏程序运行时不出借/ }).isChecked()).toBe(true);
  });

  it("works from the keyboard: a switch takes Space, a program name takes Enter", async () => {
    const page = await open();
    await openRulesPage(page);
    const schedule = page.getByRole("switch", { name: /只在以下时段出借/ });
    await schedule.focus();
    await page.keyboard.press("Space");
    expect(await schedule.isChecked()).toBe(true);
    // The focus ring of the hidden checkbox is drawn on its track.
    const outline = await page
      .locator("#lending-schedule-enabled + .rule-switch-track")
      .evaluate((track) => getComputedStyle(track).outlineStyle);
    expect(outline).toBe("solid");

    await page.locator("#lending-program-name").focus();
    await page.keyboard.type("Game.EXE");
    await page.keyboard.press("Enter");
    await page.keyboard.type("game");
    await page.keyboard.press("Enter");
    // One program on Windows: ".exe" is optional and case does not count.
    expect(await page.locator(".program-name").allInnerTexts()).toEqual(["Game.EXE"]);
  });

  it("pauses at once and offers the resume while the pause holds", async () => {
    const page = await open();
    await openRulesPage(page);
    await page.getByRole("button", { name: "直到手动恢复" }).click();
    await page.getByText("已暂停，直到手动恢复").waitFor();
    await page.getByRole("button", { name: "恢复出借" }).click();
    await page.getByText("未暂停").waitFor();
    expect(await page.getByRole("button", { name: "恢复出借" }).count()).toBe(0);
  });

  it("offers only the resume switch in a browser, which keeps its state across a reload", async () => {
    const page = await open();
    await openRulesPage(page);
    const resume = page.getByRole("switch", { name: "重启后自动恢复出借" });
    await expect.poll(() => resume.isEnabled()).toBe(true);
    expect(await resume.isChecked()).toBe(true);
    expect(await page.getByRole("switch", { name: "登录系统时自动启动" }).count()).toBe(0);
    await resume.uncheck();
    await expect.poll(() => resume.isChecked()).toBe(false);

    await page.reload();
    await openRulesPage(page);
    await expect.poll(() => resume.isEnabled()).toBe(true);
    expect(await resume.isChecked()).toBe(false);
  });
});

describe("lending rules screenshots", () => {
  it.each([
    { theme: "dark", width: 1240, height: 1560 },
    { theme: "light", width: 1240, height: 1560 },
    { theme: "dark", width: 640, height: 2200 },
    { theme: "light", width: 640, height: 2200 },
  ] as const)("$theme at $width px", async ({ theme, width, height }) => {
    const page = await open({
      viewport: { width, height },
      storage: { "brindle-theme-mode": theme },
    });
    await openRulesPage(page);
    await fillExampleRules(page);
    // Saved, so the live panel shows the rules on.
    await page.getByRole("button", { name: "保存规则" }).click();
    await page.getByText("规则已保存").waitFor();
    await saveScreenshot(page, `${theme}-${width}-lending-rules`);
  });
});
