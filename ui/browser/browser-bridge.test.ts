import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ProviderDesktopVersionCheckPayload, ProviderProcessEvent } from "../bridge/records";
import { BrowserBridge } from "./browser-bridge";

const downloadsPageUrl = "https://docs.example/desktop/downloads";

describe("BrowserBridge canned answers", () => {
  const bridge = new BrowserBridge({ downloadsPageUrl });

  it("answers the native defaults of a machine without a native side", async () => {
    expect(await bridge.getDefaultNodeName()).toBe("browser-host");
    expect(await bridge.getDefaultProviderPaths()).toEqual({
      statePath: "provider-agent-state.json",
      supervisorControlPath: "provider-agent-control.json",
    });
    expect(await bridge.loadProfileKeys()).toEqual({ apiKey: "", runtimeApiKey: "" });
    await expect(bridge.saveProfileKeys({ apiKey: "vdz-x", runtimeApiKey: "" })).resolves.toBe(
      undefined,
    );
    await expect(bridge.setProviderLogStreamVisible(false)).resolves.toBe(undefined);
  });

  it("serves the built-in models in the native catalog's shape", async () => {
    const catalog = await bridge.getProviderModelCatalog();
    expect(catalog.map((entry) => entry.modelCode)).toEqual([
      "qwen3.8:27b",
      "qwen3.5:9b",
      "qwen3.6:35b",
      "gemma4:26b",
    ]);
    expect(catalog[3]).toEqual({
      modelCode: "gemma4:26b",
      huggingfaceModelIds: ["google/gemma-4-26B-A4B-it"],
      runtimeModelMappings: {
        lmstudio: "google/gemma-4-26B-A4B-it",
        vllm: "google/gemma-4-26B-A4B-it",
        "llama.cpp": "google/gemma-4-26B-A4B-it",
        unsloth: "google/gemma-4-26B-A4B-it",
        omlx: "mlx-community/gemma-4-26b-a4b-it-8bit",
      },
      runtimeModelOptions: {
        lmstudio: [["google/gemma-4-26B-A4B-it", "google/gemma-4-26B-A4B-it"]],
        vllm: [["google/gemma-4-26B-A4B-it", "google/gemma-4-26B-A4B-it"]],
        "llama.cpp": [["google/gemma-4-26B-A4B-it", "google/gemma-4-26B-A4B-it"]],
        unsloth: [["google/gemma-4-26B-A4B-it", "google/gemma-4-26B-A4B-it"]],
        omlx: [["mlx-community/gemma-4-26b-a4b-it-8bit", "mlx-community/gemma-4-26b-a4b-it-8bit"]],
      },
    });
  });

  it("hands out copies, so a caller cannot change the next answer", async () => {
    const first = await bridge.getProviderModelCatalog();
    first[0]!.huggingfaceModelIds.push("changed");
    first.pop();
    const second = await bridge.getProviderModelCatalog();
    expect(second).toHaveLength(4);
    expect(second[0]!.huggingfaceModelIds).toEqual(["Qwen/Qwen3.8-27B"]);
  });

  it("opens external links in a new, unrelated browsing context", async () => {
    const opened: string[][] = [];
    const withWindow = new BrowserBridge({
      openWindow: (url, target, features) => opened.push([url, target, features]),
    });
    await withWindow.openExternalUrl("https://docs.example/x");
    expect(opened).toEqual([["https://docs.example/x", "_blank", "noopener,noreferrer"]]);
  });
});

describe("BrowserBridge one-shot commands", () => {
  const modelsLine =
    '{"ok":true,"command":"models","data":{"models":[' +
    '{"modelCode":"qwen3.8:27b","ollamaModelName":"qwen3.8:27b"},' +
    '{"modelCode":"qwen3.5:9b","ollamaModelName":"qwen3.5:9b"},' +
    '{"modelCode":"qwen3.6:35b","ollamaModelName":"qwen3.6:35b"},' +
    '{"modelCode":"gemma4:26b","ollamaModelName":"gemma4:26b"}]}}\n';

  it.each([
    { args: ["models"], exitCode: 0, stdout: modelsLine, stderr: "" },
    { args: ["models", "--json"], exitCode: 0, stdout: modelsLine, stderr: "" },
    { args: ["models", "list"], exitCode: 0, stdout: modelsLine, stderr: "" },
    {
      args: ["preflight", "start", "--model", "X"],
      exitCode: 0,
      stdout: '{"ok":true,"command":"preflight start","data":{"ok":true,"modelCode":"X"}}\n',
      stderr: "",
    },
    {
      args: ["preflight", "start"],
      exitCode: 0,
      stdout: '{"ok":true,"command":"preflight start","data":{"ok":true,"modelCode":"unknown"}}\n',
      stderr: "",
    },
    { args: ["preflight"], exitCode: 1, stdout: "", stderr: "unsupported browser bridge command" },
    { args: [], exitCode: 1, stdout: "", stderr: "unsupported browser bridge command" },
    { args: ["start"], exitCode: 1, stdout: "", stderr: "unsupported browser bridge command" },
  ])("$args", async ({ args, ...output }) => {
    expect(await new BrowserBridge().runProviderCommand({ args, env: {} })).toEqual(output);
  });
});

describe("BrowserBridge simulated agent", () => {
  const request = { args: [], env: {}, controlPath: "c.json" };

  // The stand-in's lending phase follows start and stop, reported on the same channel.
  const lendingPhase = (phase: string): unknown =>
    expect.objectContaining({ type: "lending", phase });

  async function subscribed() {
    const bridge = new BrowserBridge();
    const seen: (ProviderProcessEvent | string)[] = [];
    const unsubscribe = await bridge.subscribeProviderEvents((event) => seen.push(event));
    return { bridge, seen, unsubscribe };
  }

  it("starts idle", async () => {
    expect(await new BrowserBridge().getProviderProcessSnapshot()).toEqual({ status: "idle" });
  });

  it("shows the start events to subscribers before the start resolves", async () => {
    const { bridge, seen } = await subscribed();
    const snapshot = await bridge.startProvider(request);
    seen.push("resolved");
    expect(snapshot).toEqual({ status: "running", pid: 1001 });
    expect(seen).toEqual([
      lendingPhase("lending"),
      { type: "started", pid: 1001 },
      { type: "log", stream: "system", line: "browser bridge started provider simulation" },
      { type: "log", stream: "stdout", line: "agent.start.ready" },
      "resolved",
    ]);
    expect(await bridge.getProviderProcessSnapshot()).toEqual({ status: "running", pid: 1001 });
  });

  it("replies stopping to a stop while the snapshot already says stopped", async () => {
    const { bridge, seen } = await subscribed();
    await bridge.startProvider(request);
    seen.length = 0;
    const reply = await bridge.stopProvider({ controlPath: "c.json", reason: "gui_stop" });
    seen.push("resolved");
    expect(reply).toEqual({ status: "stopping" });
    expect(seen).toEqual([
      { type: "log", stream: "system", line: "browser bridge wrote supervisor stop request" },
      { type: "exited", exitCode: 0 },
      lendingPhase("not_lending"),
      "resolved",
    ]);
    expect(await bridge.getProviderProcessSnapshot()).toEqual({
      status: "stopped",
      lastExitCode: 0,
    });
  });

  it("starts again without complaint while running", async () => {
    const { bridge, seen } = await subscribed();
    await bridge.startProvider(request);
    await expect(bridge.startProvider(request)).resolves.toEqual({ status: "running", pid: 1001 });
    expect(
      seen.filter((event) => typeof event !== "string" && event.type === "started"),
    ).toHaveLength(2);
  });

  it("calls handlers in order of subscription and stops after unsubscribing", async () => {
    const bridge = new BrowserBridge();
    const order: string[] = [];
    const unsubscribeFirst = await bridge.subscribeProviderEvents((event) =>
      order.push(`first ${event.type}`),
    );
    await bridge.subscribeProviderEvents((event) => order.push(`second ${event.type}`));
    await bridge.stopProvider({ controlPath: "c.json", reason: "gui_stop" });
    await unsubscribeFirst();
    await bridge.stopProvider({ controlPath: "c.json", reason: "gui_stop" });
    expect(order).toEqual([
      "first log",
      "second log",
      "first exited",
      "second exited",
      "second log",
      "second exited",
    ]);
  });
});

interface ReceivedRequest {
  method: string | undefined;
  url: string | undefined;
  headers: IncomingHttpHeaders;
  body: string;
}

/** A platform stand-in on loopback answering every request with the status and body given. */
class VersionServer {
  readonly received: ReceivedRequest[] = [];
  status = 200;
  body = "";
  #server: Server | undefined;

  async start(): Promise<string> {
    this.#server = createServer((request, response) => {
      let body = "";
      request.setEncoding("utf8");
      request.on("data", (chunk: string) => (body += chunk));
      request.on("end", () => {
        this.received.push({
          method: request.method,
          url: request.url,
          headers: request.headers,
          body,
        });
        response.writeHead(this.status, { "content-type": "application/json" });
        response.end(this.body);
      });
    });
    await new Promise<void>((resolve) => this.#server!.listen(0, "127.0.0.1", resolve));
    return `http://127.0.0.1:${(this.#server.address() as AddressInfo).port}`;
  }

  async stop(): Promise<void> {
    const server = this.#server;
    if (server === undefined) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
}

describe("BrowserBridge version check", () => {
  const server = new VersionServer();
  let baseUrl = "";
  const bridge = new BrowserBridge({ downloadsPageUrl });
  const defaultPayload: ProviderDesktopVersionCheckPayload = {
    component: "desktop",
    currentVersion: "0.6.2",
    minimumVersion: "",
    minProviderVersion: "",
    upgradeRequired: false,
    forceUpgrade: false,
    downloadUrl: downloadsPageUrl,
  };
  const check = (providerBaseUrl = baseUrl) =>
    bridge.checkDesktopVersion({ providerBaseUrl, desktopVersion: "0.6.2" });

  beforeEach(async () => {
    server.received.length = 0;
    server.status = 200;
    server.body = "";
    baseUrl = await server.start();
  });
  afterEach(() => server.stop());

  it("posts the version as JSON to the check path of the base URL's origin", async () => {
    server.body = JSON.stringify({ data: { current_version: "0.6.2" } });
    await check(`${baseUrl}/api/base/?query=1#fragment`);
    expect(server.received).toHaveLength(1);
    const [received] = server.received;
    expect(received).toMatchObject({
      method: "POST",
      url: "/provider/v1/desktop/version/check",
      headers: { accept: "application/json", "content-type": "application/json" },
      body: '{"desktop_version":"0.6.2"}',
    });
  });

  it.each([
    {
      name: "a server error",
      status: 500,
      body: JSON.stringify({ data: { force_upgrade: true } }),
    },
    { name: "a not-modified status", status: 304, body: "" },
    { name: "a body without data", status: 200, body: JSON.stringify({ force_upgrade: true }) },
    { name: "a null data member", status: 200, body: JSON.stringify({ data: null }) },
    { name: "a body that is not JSON", status: 200, body: "<html>busy</html>" },
    { name: "an empty body", status: 200, body: "" },
  ])("fails open on $name", async ({ status, body }) => {
    server.status = status;
    server.body = body;
    expect(await check()).toEqual(defaultPayload);
  });

  it("fails open on an unreachable port", async () => {
    await server.stop();
    expect(await check()).toEqual(defaultPayload);
  });

  it("fails open on a base URL that does not parse", async () => {
    expect(await check("not a url")).toEqual(defaultPayload);
    expect(server.received).toEqual([]);
  });

  it.each([
    {
      name: "snake_case members",
      data: {
        current_version: "0.6.2",
        minimum_version: "0.7.0",
        min_provider_version: "1.4.0",
        upgrade_required: true,
        force_upgrade: true,
        download_url: "https://dl.example/new",
      },
      expected: {
        currentVersion: "0.6.2",
        minimumVersion: "0.7.0",
        minProviderVersion: "1.4.0",
        upgradeRequired: true,
        forceUpgrade: true,
        downloadUrl: "https://dl.example/new",
      },
    },
    {
      name: "camelCase members, and snake_case winning over them",
      data: {
        minimumVersion: "0.8.0",
        minimum_version: "0.9.0",
        forceUpgrade: 1,
        downloadUrl: "https://dl.example/c",
      },
      expected: {
        minimumVersion: "0.9.0",
        forceUpgrade: true,
        downloadUrl: "https://dl.example/c",
      },
    },
    {
      name: "null snake_case members falling back to camelCase, then to the defaults",
      data: {
        download_url: null,
        downloadUrl: "https://dl.example/camel",
        current_version: null,
        currentVersion: null,
      },
      expected: { downloadUrl: "https://dl.example/camel", currentVersion: "0.6.2" },
    },
    {
      name: "empty strings counting as present",
      data: { download_url: "", downloadUrl: "https://dl.example/unused", upgrade_required: "" },
      expected: { downloadUrl: "", upgradeRequired: false },
    },
    {
      name: "values of other types turned into text and booleans",
      data: { minimum_version: 7, force_upgrade: "yes", upgrade_required: 0, component: "other" },
      expected: { minimumVersion: "7", forceUpgrade: true, upgradeRequired: false },
    },
  ])("reads $name", async ({ data, expected }) => {
    server.body = JSON.stringify({ data });
    expect(await check()).toEqual({ ...defaultPayload, ...expected });
  });
});
