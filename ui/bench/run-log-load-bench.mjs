// Builds the log load page for production (development React is several times slower and would
// measure itself), serves it, opens it in Debian's Chromium and prints what it measured.
// Usage (from ui/): node bench/run-log-load-bench.mjs [rate] [seconds]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build, preview } from "vite";

const [rate = "20000", seconds = "10"] = process.argv.slice(2);
const pageRoot = fileURLToPath(new URL("..", import.meta.url));

const benchPage = fileURLToPath(new URL("./log-load.html", import.meta.url));
const outDir = mkdtempSync(join(tmpdir(), "log-load-bench-"));
const settings = { root: pageRoot, configFile: `${pageRoot}/vite.config.ts`, logLevel: "warn" };
await build({
  ...settings,
  build: { outDir, emptyOutDir: true, rollupOptions: { input: benchPage } },
});
const server = await preview({
  ...settings,
  build: { outDir },
  preview: { port: 0, strictPort: false, host: "127.0.0.1" },
});
const address = server.httpServer.address();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
});
try {
  const page = await browser.newPage({ viewport: { width: 1240, height: 960 } });
  await page.goto(
    `http://127.0.0.1:${address.port}/bench/log-load.html?rate=${rate}&seconds=${seconds}`,
  );
  await page.waitForFunction(() => window.logLoadResult !== undefined, null, {
    timeout: (Number(seconds) + 60) * 1000,
  });
  const result = await page.evaluate(() => window.logLoadResult);
  const { framesPerSecond: fps, newestLineLatencyMs: latency } = result;
  console.log(
    `log events: ${result.eventsSent} at ${result.eventsPerSecond}/s for ${result.durationMs / 1000} s`,
  );
  console.log(
    `frames per second: mean ${fps.mean.toFixed(1)}, slowest second ${fps.slowestSecond}`,
  );
  console.log(
    `newest line latency (ms): p50 ${latency.p50.toFixed(0)}, p95 ${latency.p95.toFixed(0)}, max ${latency.max.toFixed(0)}`,
  );
} finally {
  await browser.close();
  await server.close();
  rmSync(outDir, { recursive: true, force: true });
}
