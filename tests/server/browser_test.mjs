// The page through the headless server in Debian's Chromium: sign-in, the provider screen on the
// server's native side, a start and a stop, and two tabs hearing the same run.
//
// usage: node browser_test.mjs <bin folder> <test-output folder>
// playwright-core comes from the page's own packages (ui/node_modules), as in the page's suite.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { hostname, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";

const [binDir, outputDir] = process.argv.slice(2).map((path) => resolve(path));
const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const { chromium } = createRequire(join(repository, "ui", "package.json"))("playwright-core");
const chromiumPath = process.env.VEDIZ_CHROMIUM ?? "/usr/bin/chromium";
const profileKey = "brindle.provider.profile.v1";
const apiKey = "vdz-server-browser-0123456789";

/** A child process and its output lines, each awaited by a pattern. */
function startChild(command, args, env) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  const waiters = [];
  for (const stream of [child.stdout, child.stderr]) {
    createInterface({ input: stream }).on("line", (line) => {
      lines.push(line);
      for (const waiter of [...waiters]) {
        if (waiter.pattern.test(line)) {
          waiters.splice(waiters.indexOf(waiter), 1);
          waiter.resolve(line);
        }
      }
    });
  }
  const exited = new Promise((done) => child.on("exit", (code) => done(code)));
  return {
    child,
    lines,
    exited,
    line(pattern, timeoutMs = 20000) {
      const seen = lines.find((line) => pattern.test(line));
      if (seen !== undefined) return Promise.resolve(seen);
      return new Promise((resolveLine, reject) => {
        const waiter = { pattern, resolve: resolveLine };
        waiters.push(waiter);
        setTimeout(
          () => reject(new Error(`no line matching ${pattern}; saw:\n${lines.join("\n")}`)),
          timeoutMs,
        ).unref();
        exited.then((code) =>
          reject(
            new Error(
              `exited with ${code} before a line matching ${pattern}:\n${lines.join("\n")}`,
            ),
          ),
        );
      });
    },
  };
}

/** Fresh home and XDG folders and no session bus: keys go to the owner-only file. */
function serverEnvironment(root) {
  const env = Object.fromEntries(
    Object.entries(process.env).filter(
      ([name]) => !/^(XDG_|DBUS_|AGENT_SIM_)/.test(name) && name !== "JOURNAL_STREAM",
    ),
  );
  for (const name of [
    "HOME",
    "XDG_DATA_HOME",
    "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME",
    "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR",
  ]) {
    env[name] = join(root, name.toLowerCase());
    mkdirSync(env[name], { mode: 0o700 });
  }
  // Quick start-up phases and a task every second, so the log has lines to share.
  return { ...env, AGENT_SIM_STEP_MS: "50", AGENT_SIM_TASK_INTERVAL_MS: "1000" };
}

const root = mkdtempSync(join(tmpdir(), "vediz-server-browser-"));
let platform;
let server;
let signIn;
let origin;
let context;

before(async () => {
  platform = startChild(
    "/usr/bin/python3",
    [join(repository, "tools", "platform-sim", "platform-sim")],
    process.env,
  );
  const platformUrl = JSON.parse(await platform.line(/^\{/)).http;
  server = startChild(
    join(binDir, "quillon-server"),
    ["--listen", "127.0.0.1:0"],
    serverEnvironment(root),
  );
  // Its output is no terminal: the address with its token is only in the sign-in file.
  await server.line(/^sign-in: /);
  signIn = readFileSync(
    join(root, "xdg_runtime_dir", "com.brindle.vediz", "server-sign-in"),
    "utf8",
  ).trim();
  origin = new URL(signIn).origin;
  await server.line(/^listening: /);

  context = await chromium.launchPersistentContext(join(root, "chromium-profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    locale: "zh-CN",
    viewport: { width: 1240, height: 960 },
  });
  // The page talks to the server only; the platform is the server's business.
  await context.route(
    (url) => url.origin !== origin,
    (route) => route.abort("addressunreachable"),
  );

  // The first visit signs in and stores the profile with the machine's defaults; the profile's
  // platform endpoints then point at the loopback platform, as a user would set them.
  const page = await context.newPage();
  await page.goto(signIn);
  await page.waitForFunction((key) => localStorage.getItem(key) !== null, profileKey);
  await page.evaluate(
    ([key, url]) =>
      localStorage.setItem(
        key,
        JSON.stringify({
          apiKey: "",
          providerBaseUrl: url,
          relayWsUrl: url.replace("http://", "ws://"),
        }),
      ),
    [profileKey, platformUrl],
  );
  await page.close();
});

after(async () => {
  await context?.close();
  platform?.child.kill("SIGTERM");
  if (server !== undefined) {
    server.child.kill("SIGTERM");
    // A clean end after serving the browser: exit 0 (a sanitizer build's report would change it).
    const code = await server.exited;
    rmSync(root, { recursive: true, force: true });
    assert.equal(code, 0, server.lines.slice(-20).join("\n"));
  }
  rmSync(root, { recursive: true, force: true });
});

async function screenshot(page, name) {
  const folder = join(outputDir, "screenshots");
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

const advancedField = async (page, selector) => {
  const toggle = page.locator(".advanced-toggle");
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
  return page.locator(selector).inputValue();
};

const logLines = (page) => page.locator(".log-stream .log-line").allInnerTexts();

test("the sign-in address logs in, drops the token and shows the server's node name", async () => {
  const page = await context.newPage();
  await page.goto(signIn);
  await page.waitForURL(`${origin}/`);
  assert.equal(page.url(), `${origin}/`, "the token is gone from the address bar");
  const cookies = await context.cookies(origin);
  assert.deepEqual(
    cookies.map((c) => [c.name, c.httpOnly, c.sameSite]),
    [["vediz-session", true, "Strict"]],
  );
  assert.equal(
    await page.evaluate(() => document.cookie),
    "",
    "the page's scripts cannot read the session",
  );

  const defaultNodeName = await page.evaluate(() =>
    window.__VEDIZ_HOST__.invoke("provider_default_node_name", {}),
  );
  assert.equal(
    defaultNodeName,
    hostname(),
    "the server's node name follows the machine's host name",
  );
  await page.waitForFunction(() => document.querySelector(".advanced-toggle") !== null);
  let shown = "";
  for (let tries = 0; tries < 50 && shown !== defaultNodeName; ++tries) {
    shown = await advancedField(page, "#provider-nodeName");
    if (shown !== defaultNodeName) await page.waitForTimeout(200);
  }
  assert.equal(shown, defaultNodeName);
  await page.close();
});

test("a start reaches waiting for orders in two tabs, both hear the run, and a stop returns to start", async () => {
  const first = await context.newPage();
  await first.goto(`${origin}/`);
  await first.locator("#provider-api-key").fill(apiKey);
  await first.getByRole("button", { name: "启动" }).click();
  await first.getByRole("button", { name: "Token等单中" }).waitFor({ timeout: 30000 });

  const second = await context.newPage();
  await second.goto(`${origin}/`);
  await second.getByRole("button", { name: "Token等单中" }).waitFor({ timeout: 30000 });

  // A task the agent takes after both tabs are open shows in both.
  const taskOf = (line) => /task\.accepted .*"taskId":"(task-\d+)"/.exec(line)?.[1];
  const tasks = async (page) => (await logLines(page)).map(taskOf).filter(Boolean);
  const before = new Set(await tasks(first));
  let shared;
  for (let tries = 0; tries < 100 && shared === undefined; ++tries) {
    const [inFirst, inSecond] = [await tasks(first), await tasks(second)];
    shared = inSecond.find((task) => !before.has(task) && inFirst.includes(task));
    if (shared === undefined) await first.waitForTimeout(200);
  }
  assert.ok(
    shared,
    `a new task in both tabs; first: ${await tasks(first)}; second: ${await tasks(second)}`,
  );
  await screenshot(first, "server-running-first-tab");
  await screenshot(second, "server-running-second-tab");

  // Stop is disabled while a task is in progress, and a task may be taken between the check
  // that the button is enabled and the click, so the click is repeated until the stop shows.
  try {
    const stopped = first.getByRole("button", { name: /^(停止中|启动)$/ });
    for (let tries = 0; tries < 20 && !(await stopped.isVisible()); ++tries) {
      await first
        .getByRole("button", { name: "停止" })
        .click({ timeout: 5000 })
        .catch(() => {});
      await stopped.waitFor({ timeout: 1500 }).catch(() => {});
    }
    await first.getByRole("button", { name: "启动" }).waitFor({ timeout: 30000 });
    await second.getByRole("button", { name: "启动" }).waitFor({ timeout: 30000 });
  } catch (error) {
    await screenshot(first, "server-stop-failed");
    const buttons = await first.locator("button").allInnerTexts();
    throw new Error(
      `${error.message}\nbuttons: ${buttons.join(" | ")}\nlog:\n${(await logLines(first)).slice(-15).join("\n")}\nserver:\n${server.lines.slice(-20).join("\n")}`,
    );
  }
  assert.ok(
    (await logLines(second)).some((line) => line.includes("agent.stop.start")),
    "the stop reached the other tab's log",
  );
  await screenshot(first, "server-stopped");
});
