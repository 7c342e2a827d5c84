import { describe, expect, it } from "vitest";
import type { HostEventRecord, HostInterface } from "./host-interface";
import { NativeBridge } from "./native-bridge";
import type { ProviderProcessEvent } from "./records";
import { everyRuleOn, pausedSnapshot } from "./testing/lending-fixtures";

type Call =
  | { kind: "invoke"; command: string; args: Record<string, unknown> }
  | { kind: "registerCallback"; id: number }
  | { kind: "unregisterListener"; event: string; listenerId: number };

/**
 * A host that keeps its listener registry as the window host does: "plugin:event|listen" ties a
 * listener id to a callback, `emit` delivers to the registered listeners of a channel.
 */
class FakeHost implements HostInterface {
  readonly calls: Call[] = [];
  readonly replies = new Map<string, (args: Record<string, unknown>) => Promise<unknown>>();
  readonly #callbacks = new Map<number, (record: HostEventRecord) => void>();
  readonly #listeners = new Map<number, { event: string; callbackId: number }>();
  #nextId = 1;

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ kind: "invoke", command, args });
    if (command === "plugin:event|listen") {
      const listenerId = this.#nextId++;
      this.#listeners.set(listenerId, {
        event: args.event as string,
        callbackId: args.handler as number,
      });
      return Promise.resolve(listenerId);
    }
    const reply = this.replies.get(command);
    return reply ? reply(args) : Promise.resolve(null);
  }

  registerCallback(callback: (record: HostEventRecord) => void): number {
    const id = this.#nextId++;
    this.#callbacks.set(id, callback);
    this.calls.push({ kind: "registerCallback", id });
    return id;
  }

  unregisterListener(event: string, listenerId: number): void {
    this.calls.push({ kind: "unregisterListener", event, listenerId });
    const listener = this.#listeners.get(listenerId);
    if (listener?.event !== event) return;
    this.#listeners.delete(listenerId);
    this.#callbacks.delete(listener.callbackId);
  }

  emit(event: string, payload: unknown): void {
    for (const [id, listener] of this.#listeners) {
      if (listener.event === event)
        this.#callbacks.get(listener.callbackId)?.({ event, id, payload });
    }
  }
}

describe("NativeBridge commands", () => {
  const snapshot = { status: "running", pid: 42, lastExitCode: null, stopReason: null };
  const startRequest = { args: ["start"], env: { A: "1" }, controlPath: "c.json" };
  const stopRequest = { controlPath: "c.json", reason: "gui_stop" };
  const commandRequest = { args: ["models", "--json"], env: {} };
  const versionRequest = { providerBaseUrl: "https://p.example", desktopVersion: "0.6.2" };
  const keys = { apiKey: "vdz-1", runtimeApiKey: "" };

  it.each([
    {
      call: (b: NativeBridge) => b.getDefaultNodeName(),
      command: "provider_default_node_name",
      args: {},
      reply: "host-a",
    },
    {
      call: (b: NativeBridge) => b.getDefaultProviderPaths(),
      command: "provider_default_paths",
      args: {},
      reply: { statePath: "/s", supervisorControlPath: "/c" },
    },
    {
      call: (b: NativeBridge) => b.checkDesktopVersion(versionRequest),
      command: "provider_check_desktop_version",
      args: { request: versionRequest },
      reply: { forceUpgrade: false },
    },
    {
      call: (b: NativeBridge) => b.openExternalUrl("https://d.example"),
      command: "open_external_url",
      args: { url: "https://d.example" },
      reply: null,
    },
    {
      call: (b: NativeBridge) => b.runProviderCommand(commandRequest),
      command: "provider_run_command",
      args: { request: commandRequest },
      reply: { exitCode: 0, stdout: "", stderr: "" },
    },
    {
      call: (b: NativeBridge) => b.startProvider(startRequest),
      command: "provider_start",
      args: { request: startRequest },
      reply: snapshot,
    },
    {
      call: (b: NativeBridge) => b.stopProvider(stopRequest),
      command: "provider_stop",
      args: { request: stopRequest },
      reply: snapshot,
    },
    {
      call: (b: NativeBridge) => b.getProviderProcessSnapshot(),
      command: "provider_process_snapshot",
      args: {},
      reply: snapshot,
    },
    {
      call: (b: NativeBridge) => b.setProviderLogStreamVisible(false),
      command: "provider_set_log_stream_visible",
      args: { visible: false },
      reply: null,
    },
    {
      call: (b: NativeBridge) => b.loadProfileKeys(),
      command: "provider_profile_keys_load",
      args: {},
      reply: keys,
    },
    {
      call: (b: NativeBridge) => b.saveProfileKeys(keys),
      command: "provider_profile_keys_save",
      args: { keys },
      reply: null,
    },
  ])("$command is one call with its argument record", async ({ call, command, args, reply }) => {
    const host = new FakeHost();
    host.replies.set(command, () => Promise.resolve(reply));
    await expect(call(new NativeBridge(host))).resolves.toEqual(reply);
    expect(host.calls).toEqual([{ kind: "invoke", command, args }]);
  });

  it.each([
    { request: undefined, sent: null },
    { request: {}, sent: {} },
    {
      request: { gatewayBaseUrl: "https://g.example" },
      sent: { gatewayBaseUrl: "https://g.example" },
    },
  ])(
    "the catalog request $request is sent as $sent and the models come back",
    async ({ request, sent }) => {
      const host = new FakeHost();
      const models = [
        {
          modelCode: "a",
          huggingfaceModelIds: [],
          runtimeModelMappings: {},
          runtimeModelOptions: {},
        },
      ];
      host.replies.set("provider_model_catalog", () => Promise.resolve({ models }));
      await expect(new NativeBridge(host).getProviderModelCatalog(request)).resolves.toEqual(
        models,
      );
      expect(host.calls).toEqual([
        { kind: "invoke", command: "provider_model_catalog", args: { request: sent } },
      ]);
    },
  );

  it("rejects with the native error value unchanged", async () => {
    const host = new FakeHost();
    host.replies.set("provider_start", () => Promise.reject("provider process is already active"));
    await expect(new NativeBridge(host).startProvider(startRequest)).rejects.toBe(
      "provider process is already active",
    );
  });
});

describe("NativeBridge lending commands", () => {
  const file = "/cfg/lending-rules.json";

  it.each([
    {
      call: (b: NativeBridge) => b.loadLendingRules(),
      command: "lending_rules_load",
      args: {},
      reply: { file, rules: everyRuleOn(), error: null },
    },
    {
      call: (b: NativeBridge) => b.saveLendingRules(everyRuleOn()),
      command: "lending_rules_save",
      args: { rules: everyRuleOn() },
      reply: pausedSnapshot(),
    },
    {
      call: (b: NativeBridge) => b.getLendingSnapshot(),
      command: "lending_snapshot",
      args: {},
      reply: pausedSnapshot(),
    },
    {
      call: (b: NativeBridge) => b.getLendingSnapshot({ everySource: true }),
      command: "lending_snapshot",
      args: { everySource: true },
      reply: pausedSnapshot(),
    },
    {
      call: (b: NativeBridge) => b.pauseLending("until_morning"),
      command: "lending_pause",
      args: { duration: "until_morning" },
      reply: pausedSnapshot(),
    },
    {
      call: (b: NativeBridge) => b.resumeLending(),
      command: "lending_resume",
      args: {},
      reply: pausedSnapshot(),
    },
  ])("$command is one call, and its reply is read", async ({ call, command, args, reply }) => {
    const host = new FakeHost();
    host.replies.set(command, () => Promise.resolve(reply));
    await expect(call(new NativeBridge(host))).resolves.toEqual(reply);
    expect(host.calls).toEqual([{ kind: "invoke", command, args }]);

    // A reply of another shape rejects with what is wrong with it.
    host.replies.set(command, () => Promise.resolve({ ...reply, readings: [], rules: 7 }));
    await expect(call(new NativeBridge(host))).rejects.toThrow(/无效：`(readings|rules)` 应为对象/);
  });

  it("passes a refusal on unchanged, for the screen to show word for word", async () => {
    const host = new FakeHost();
    const refusal = "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 0";
    host.replies.set("lending_rules_save", () => Promise.reject(refusal));
    await expect(new NativeBridge(host).saveLendingRules(everyRuleOn())).rejects.toBe(refusal);
  });
});

describe("NativeBridge event subscription", () => {
  const log: ProviderProcessEvent = { type: "log", stream: "stdout", line: "agent.start.ready" };

  it("registers a persistent callback, listens on any target and hands over payloads only", async () => {
    const host = new FakeHost();
    const received: ProviderProcessEvent[] = [];
    await new NativeBridge(host).subscribeProviderEvents((event) => received.push(event));

    expect(host.calls).toEqual([
      { kind: "registerCallback", id: 1 },
      {
        kind: "invoke",
        command: "plugin:event|listen",
        args: { event: "provider-process-event", target: { kind: "Any" }, handler: 1 },
      },
    ]);
    host.emit("provider-process-event", { type: "started", pid: 7 });
    host.emit("provider-process-event", log);
    host.emit("another-channel", { type: "exited", exitCode: 0 });
    expect(received).toEqual([{ type: "started", pid: 7 }, log]);
  });

  it("reads lending events, and turns one it cannot read into a system log line", async () => {
    const host = new FakeHost();
    const received: ProviderProcessEvent[] = [];
    await new NativeBridge(host).subscribeProviderEvents((event) => received.push(event));
    host.emit("provider-process-event", { type: "lending", ...pausedSnapshot(), extra: 1 });
    host.emit("provider-process-event", { type: "lending", ...pausedSnapshot(), phase: "asleep" });
    expect(received).toEqual([
      { type: "lending", ...pausedSnapshot() },
      {
        type: "log",
        stream: "system",
        line: '出借状态事件无效：`phase` 应为 not_lending、lending、paused 之一，实为 "asleep"',
      },
    ]);
  });

  it("unsubscribes locally first, then unlistens, and resolves once the host answered", async () => {
    const host = new FakeHost();
    let answerUnlisten = () => {};
    host.replies.set(
      "plugin:event|unlisten",
      () => new Promise((resolve) => (answerUnlisten = () => resolve(null))),
    );
    const received: ProviderProcessEvent[] = [];
    const unsubscribe = await new NativeBridge(host).subscribeProviderEvents((event) =>
      received.push(event),
    );

    let settled = false;
    const unsubscribing = unsubscribe().then(() => (settled = true));
    // An emission racing the unlisten command must no longer reach the handler.
    host.emit("provider-process-event", log);
    await Promise.resolve();
    expect(settled).toBe(false);
    answerUnlisten();
    await unsubscribing;

    expect(received).toEqual([]);
    expect(host.calls.slice(2)).toEqual([
      { kind: "unregisterListener", event: "provider-process-event", listenerId: 2 },
      {
        kind: "invoke",
        command: "plugin:event|unlisten",
        args: { event: "provider-process-event", eventId: 2 },
      },
    ]);
  });

  it("keeps other subscriptions alive when one unsubscribes", async () => {
    const host = new FakeHost();
    const bridge = new NativeBridge(host);
    const first: ProviderProcessEvent[] = [];
    const second: ProviderProcessEvent[] = [];
    const unsubscribeFirst = await bridge.subscribeProviderEvents((event) => first.push(event));
    await bridge.subscribeProviderEvents((event) => second.push(event));
    await unsubscribeFirst();
    host.emit("provider-process-event", log);
    expect(first).toEqual([]);
    expect(second).toEqual([log]);
  });

  it("rejects when the host refuses to listen", async () => {
    const host = new FakeHost();
    host.invoke = () => Promise.reject("event.listen not allowed");
    await expect(new NativeBridge(host).subscribeProviderEvents(() => {})).rejects.toBe(
      "event.listen not allowed",
    );
  });
});
