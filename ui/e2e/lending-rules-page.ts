import type { Page } from "playwright-core";

/** Opens the rules page from the sidebar and waits for the live panel's first answer. */
export async function openRulesPage(page: Page): Promise<void> {
  await page.getByRole("button", { name: "出借规则" }).click();
  await page.getByRole("heading", { name: "出借规则", level: 1 }).waitFor();
  await page.locator(".phase-badge").waitFor();
}

/**
 * Fills in rules that show every kind of control: two windows, one of them running past
 * midnight, the idle rule, two programs and the full-screen switch, the GPU ceilings.
 */
export async function fillExampleRules(page: Page): Promise<void> {
  await page.getByRole("switch", { name: /只在以下时段出借/ }).check();
  await page.getByRole("button", { name: "添加时段" }).click();
  await page.getByRole("button", { name: "添加时段" }).click();
  await page.locator("#lending-window-1-start").fill("22:00");
  await page.locator("#lending-window-1-end").fill("06:00");
  await page.getByRole("switch", { name: /键盘和鼠标闲置/ }).check();
  await page.locator("#lending-idle-minutes").fill("10");
  await page.getByRole("switch", { name: /以下程序运行时不出借/ }).check();
  for (const name of ["game.exe", "obs64"]) {
    await page.locator("#lending-program-name").fill(name);
    await page.locator("#lending-program-name").press("Enter");
  }
  await page.getByRole("switch", { name: /全屏程序运行时不出借/ }).check();
  await page.getByRole("switch", { name: /任一显卡达到上限/ }).check();
}
