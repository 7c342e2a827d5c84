// Checks the page inside the running Windows app through WebView2's DevTools endpoint, which the
// app's web view opens when WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS asks for one (check-window.ps1
// does that). Uses the page's own playwright-core: run `npm --prefix ui ci` once first.
//
//   node tools/windows-check/check-page.mjs [--port 9229] [--out test-output/windows-check]
//                                           [--label <run>]
import { mkdir } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const { chromium } = createRequire(join(repository, "ui", "package.json"))(
  "playwright-core",
);

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length
    ? process.argv[at + 1]
    : fallback;
}

const port = Number(option("port", "9229"));
const outputFolder = resolve(
  option("out", join(repository, "test-output", "windows-check")),
);
const label = option("label", "");
const results = [];

async function check(name, run) {
  try {
    const detail = await run();
    results.push({ name, ok: true, detail });
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    results.push({ name, ok: false, detail: text.split("\n")[0] });
  }
}

function expect(condition, text) {
  if (!condition) throw new Error(text);
}

function appPages(browser) {
  return browser
    .contexts()
    .flatMap((context) => context.pages())
    .filter((candidate) => !candidate.url().startsWith("devtools:"));
}

// Waits for the app's page to answer the snapshot through its bridge, looking over a fresh
// connection each time (a page object of a connection made before the renderer went stays
// crashed); gives that connection and the snapshot.
async function answeringPage(timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let lastError = "no page yet";
  while (Date.now() < deadline) {
    let connection;
    try {
      connection = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
      const [page] = appPages(connection);
      if (page !== undefined) {
        // An error page left by the renderer never answers: give up on it and look again.
        const snapshot = await page.evaluate(() =>
          Promise.race([
            window.__VEDIZ_HOST__.invoke("provider_process_snapshot"),
            new Promise((_, reject) =>
              setTimeout(() => reject(new Error("no answer within 5 s")), 5000),
            ),
          ]),
        );
        if (snapshot !== null && typeof snapshot === "object") {
          return { connection, snapshot };
        }
      }
    } catch (error) {
      lastError =
        error instanceof Error ? error.message.split("\n")[0] : String(error);
    }
    await connection?.close();
    await new Promise((settle) => setTimeout(settle, 1000));
  }
  throw new Error(`the page did not come back: ${lastError}`);
}

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
try {
  const page = appPages(browser)[0];
  if (page === undefined) throw new Error(`no page behind port ${port}`);
  await page.waitForLoadState("load");

  await check("the page comes from the app's own origin", async () => {
    const href = await page.evaluate(() => window.location.href);
    const { protocol, hostname } = new URL(href);
    const own =
      !["http:", "https:"].includes(protocol) ||
      hostname === "localhost" ||
      hostname.endsWith(".localhost");
    expect(own, `the page came from ${href}`);
    return href;
  });
  await check(
    "the page-side interface and the web view's message channel are there",
    async () => {
      const found = await page.evaluate(() => ({
        host: typeof window.__VEDIZ_HOST__?.invoke === "function",
        channel: typeof window.chrome?.webview?.postMessage === "function",
      }));
      expect(found.host && found.channel, JSON.stringify(found));
      return "window.__VEDIZ_HOST__ and window.chrome.webview";
    },
  );
  await check("a command is answered with a value", async () => {
    const name = await page.evaluate(() =>
      window.__VEDIZ_HOST__.invoke("provider_default_node_name"),
    );
    expect(
      typeof name === "string" && name.length > 0,
      `node name ${JSON.stringify(name)}`,
    );
    return `node name ${name}`;
  });
  await check("a snapshot of the agent is answered", async () => {
    const snapshot = await page.evaluate(() =>
      window.__VEDIZ_HOST__.invoke("provider_process_snapshot"),
    );
    expect(
      snapshot !== null && typeof snapshot === "object",
      JSON.stringify(snapshot),
    );
    return JSON.stringify(snapshot);
  });
  await check("an unknown command is answered with an error text", async () => {
    const outcome = await page.evaluate(() =>
      window.__VEDIZ_HOST__.invoke("no_such_command").then(
        (value) => ({ settled: "resolved", value }),
        (error) => ({ settled: "rejected", value: String(error) }),
      ),
    );
    expect(
      outcome.settled === "rejected" && outcome.value.length > 0,
      JSON.stringify(outcome),
    );
    return outcome.value;
  });
  await check("the provider screen shows its start button", async () => {
    await page
      .getByRole("button", { name: "启动" })
      .first()
      .waitFor({ timeout: 10_000 });
    return "启动";
  });
  await check(
    "the page asks for nothing outside the app (no failed requests on reload)",
    async () => {
      const failed = [];
      page.on("requestfailed", (request) => failed.push(request.url()));
      await page.reload({ waitUntil: "load" });
      await page
        .getByRole("button", { name: "启动" })
        .first()
        .waitFor({ timeout: 10_000 });
      const ownFailures = failed.filter((url) =>
        url.startsWith(new URL(page.url()).origin),
      );
      expect(ownFailures.length === 0, `failed: ${ownFailures.join(", ")}`);
      return failed.length === 0
        ? "none failed"
        : `only outside requests failed: ${failed.join(", ")}`;
    },
  );

  await check(
    "a navigation off the app's origin is cancelled (the view stays on the page)",
    async () => {
      const before = await page.evaluate(() => window.location.href);
      await page.evaluate(() => {
        window.location.href = "https://other.localhost/";
      });
      await page.waitForTimeout(2000);
      const after = await page.evaluate(() => window.location.href);
      expect(after === before, `the view went to ${after}`);
      return after;
    },
  );
  await check("window.open opens no window inside the app", async () => {
    const before = appPages(browser).length;
    const noWindowBack = await page.evaluate(
      () => window.open("https://other.localhost/", "_blank") === null,
    );
    await page.waitForTimeout(1000);
    const after = appPages(browser).length;
    expect(
      noWindowBack && after === before,
      `window.open gave null: ${noWindowBack}, pages ${before} -> ${after}`,
    );
    return "no window";
  });

  await mkdir(outputFolder, { recursive: true });
  const screenshot = join(
    outputFolder,
    label === "" ? "window-page.png" : `window-page-${label}.png`,
  );
  await page.screenshot({ path: screenshot });
  console.log(`screenshot: ${screenshot}`);

  await check(
    "the page comes back after its renderer crashes and asks for the snapshot again",
    async () => {
      const session = await page.context().newCDPSession(page);
      // The renderer ends before it can answer.
      await session.send("Page.crash").catch(() => undefined);
      const back = await answeringPage(30_000);
      await back.connection.close();
      return JSON.stringify(back.snapshot);
    },
  );
} finally {
  // Disconnects only; the app and its web view keep running.
  await browser.close();
}

for (const { name, ok, detail } of results) {
  const run = label === "" ? "" : `[${label}] `;
  console.log(
    `${ok ? "PASS" : "FAIL"}  ${run}${name}${detail ? `: ${detail}` : ""}`,
  );
}
process.exit(results.every((result) => result.ok) ? 0 : 1);
