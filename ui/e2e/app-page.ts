import { mkdir } from "node:fs/promises";
import { afterAll, afterEach, beforeAll } from "vitest";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { launchBrowser, openPage, type Browser, type PageOptions } from "./browser";
import { serveDirectory, type StaticSite } from "./static-server";

/** The production build, as `npm run build` leaves it. */
export const distDirectory = fileURLToPath(new URL("../../dist", import.meta.url));
/** Where every run leaves its screenshots (gitignored). */
export const screenshotDirectory = fileURLToPath(
  new URL("../../test-output/screenshots", import.meta.url),
);

export function serveBuild(): Promise<StaticSite> {
  return serveDirectory(distDirectory);
}

export interface AppOptions extends PageOptions {
  /** Local storage entries the page finds when it loads; storage is otherwise empty. */
  storage?: Record<string, string>;
}

/** A new page on the built page with the given storage, drawn and settled. */
export async function openApp(
  browser: Browser,
  site: StaticSite,
  { storage = {}, ...pageOptions }: AppOptions = {},
): Promise<Page> {
  const page = await openPage(browser, pageOptions);
  await page.goto(site.url);
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  await page.reload();
  await page.locator(".app-shell").waitFor();
  return page;
}

export async function saveScreenshot(page: Page, name: string): Promise<void> {
  await mkdir(screenshotDirectory, { recursive: true });
  // Let transitions and the fonts settle before the picture.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(250);
  await page.screenshot({ path: `${screenshotDirectory}/${name}.png` });
}

/** The document element's theme attributes and the body's painted background. */
export function documentTheme(page: Page) {
  return page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    mode: document.documentElement.dataset.themeMode,
    colorScheme: document.documentElement.style.colorScheme,
    background: getComputedStyle(document.body).backgroundColor,
    stored: localStorage.getItem("brindle-theme-mode"),
  }));
}

/**
 * Serves the build and starts one browser for the calling test file, closing the page each test
 * opened; returns the way to open the built page.
 */
export function useBuiltPage(): (options?: AppOptions) => Promise<Page> {
  let site: StaticSite;
  let browser: Browser;
  let currentPage: Page | undefined;

  beforeAll(async () => {
    site = await serveBuild();
    browser = await launchBrowser(site.url);
  });
  afterAll(async () => {
    await browser.close();
    await site.close();
  });
  afterEach(async () => {
    await currentPage?.close();
    currentPage = undefined;
  });

  return async (options = {}) => {
    currentPage = await openApp(browser, site, options);
    return currentPage;
  };
}
