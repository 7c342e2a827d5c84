import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

/** Debian's chromium, installed by scripts/bootstrap. */
export const chromiumPath = process.env.VEDIZ_CHROMIUM ?? "/usr/bin/chromium";

// Quiet and self-contained: no sandbox inside the test container, no GPU, no traffic of the
// browser's own beyond what the page asks for.
const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

/**
 * One chromium with a fresh profile directory, for one test file; the tests open pages in it.
 * Requests to other origins than `origin`, the deployment's fictional platform hosts among
 * them, fail at once.
 */
export async function launchBrowser(origin: string): Promise<Browser> {
  const profileDir = await mkdtemp(join(tmpdir(), "vediz-chromium-"));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
    locale: "zh-CN",
  });
  await context.route(
    (url) => !url.href.startsWith(origin),
    (route) => route.abort("addressunreachable"),
  );
  return {
    context,
    async close() {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
}

export interface PageOptions {
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
}

export async function openPage(
  browser: Browser,
  { viewport = { width: 1240, height: 960 }, colorScheme = "dark" }: PageOptions = {},
): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  return page;
}
