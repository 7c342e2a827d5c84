import { describe, expect, it } from "vitest";
import { useBuiltPage } from "./app-page";
import { accessibilityViolations } from "./axe";
import { textContrasts } from "./contrast";
import { fillExampleRules, openRulesPage } from "./lending-rules-page";

const open = useBuiltPage();

describe("the provider screen under axe-core's WCAG 2.1 AA rules", () => {
  it.each([
    { theme: "dark", width: 1240, height: 960 },
    { theme: "light", width: 1240, height: 960 },
    { theme: "dark", width: 640, height: 1000 },
    { theme: "light", width: 640, height: 1000 },
  ] as const)(
    "$theme at $width px: as drawn, with a select open, with the theme menu open",
    async ({ theme, width, height }) => {
      const page = await open({
        viewport: { width, height },
        storage: { "brindle-theme-mode": theme },
      });
      // The runtime notice, the system log rows and the advanced fields are all on show.
      await page.getByRole("button", { name: "高级配置" }).click();
      await page.locator(".log-line.system").first().waitFor();
      await page.locator(".runtime-framework-notice").waitFor();
      expect(await accessibilityViolations(page)).toEqual([]);

      await page.locator("#provider-runtime").click();
      await page.getByRole("listbox").waitFor();
      expect(await accessibilityViolations(page)).toEqual([]);
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "主题切换" }).click();
      await page.getByRole("menu").waitFor();
      expect(await accessibilityViolations(page)).toEqual([]);
    },
  );

  it("light, supplying: the agent's own log rows as well", async () => {
    const page = await open({ storage: { "brindle-theme-mode": "light" } });
    await page.locator("#provider-api-key").fill("vdz-0123456789abcdef");
    await page.getByRole("button", { name: "启动" }).click();
    await page.getByRole("button", { name: "Token等单中" }).waitFor();
    await page.locator(".log-line.stdout").first().waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
  });

  it.each(["dark", "light"] as const)(
    "%s: the log time stamps on every kind of row reach 4.5:1",
    async (theme) => {
      const page = await open({ storage: { "brindle-theme-mode": theme } });
      await page.locator("#provider-api-key").fill("vdz-0123456789abcdef");
      await page.getByRole("button", { name: "启动" }).click();
      await page.locator(".log-line.stdout").first().waitFor();
      const figures = {
        system: Math.min(...(await textContrasts(page, ".log-line.system .log-time"))),
        stdout: Math.min(...(await textContrasts(page, ".log-line.stdout .log-time"))),
      };
      console.log(`${theme} log time stamps, lowest contrast:`, figures);
      expect(figures.system).toBeGreaterThanOrEqual(4.5);
      expect(figures.stdout).toBeGreaterThanOrEqual(4.5);
    },
  );
});

describe("the lending rules page under axe-core's WCAG 2.1 AA rules", () => {
  it.each([
    { theme: "dark", width: 1240, height: 960 },
    { theme: "light", width: 1240, height: 960 },
    { theme: "dark", width: 640, height: 1000 },
    { theme: "light", width: 640, height: 1000 },
  ] as const)(
    "$theme at $width px: as first drawn, filled in with a day list open, and paused",
    async ({ theme, width, height }) => {
      const page = await open({
        viewport: { width, height },
        storage: { "brindle-theme-mode": theme },
      });
      await openRulesPage(page);
      expect(await accessibilityViolations(page)).toEqual([]);

      // Every control on show: windows (one past midnight), programs, switches, numbers.
      await fillExampleRules(page);
      await page.locator("#lending-idle-minutes").fill("0");
      await page.getByRole("button", { name: /^时段 2/ }).click();
      await page.getByRole("listbox").waitFor();
      expect(await accessibilityViolations(page)).toEqual([]);
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "直到手动恢复" }).click();
      await page.getByRole("button", { name: "恢复出借" }).waitFor();
      expect(await accessibilityViolations(page)).toEqual([]);
    },
  );
});
