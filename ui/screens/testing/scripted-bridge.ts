import type { DesktopBridge, ProviderEventHandler, Unsubscribe } from "../../bridge/desktop-bridge";
import type { ProviderProcessEvent } from "../../bridge/records";

type BridgeMethod = Exclude<keyof DesktopBridge, "subscribeProviderEvents">;
type Reply<M extends BridgeMethod> = Awaited<ReturnType<DesktopBridge[M]>>;
type Answer<M extends BridgeMethod> = (...args: Parameters<DesktopBridge[M]>) => Reply<M>;

/** One command sent to the bridge, open until its test or a scripted answer settles it. */
export interface BridgeCall<M extends BridgeMethod = BridgeMethod> {
  method: M;
  args: Parameters<DesktopBridge[M]>;
  resolve(reply: Reply<M>): void;
  reject(error: unknown): void;
}

/**
 * A `DesktopBridge` whose every command is recorded and left open for the test to answer, unless
 * an answer has been scripted for its method (a value, a function of the arguments, or an error).
 * Events are pushed with `emit` to every handler still subscribed.
 */
export class ScriptedBridge implements DesktopBridge {
  readonly calls: BridgeCall[] = [];
  readonly handlers = new Set<ProviderEventHandler>();
  readonly #answers = new Map<BridgeMethod, (...args: never[]) => unknown>();

  answer<M extends BridgeMethod>(method: M, answer: Answer<M> | Reply<M>): this {
    const reply = typeof answer === "function" ? answer : () => answer;
    this.#answers.set(method, reply);
    return this;
  }

  fail(method: BridgeMethod, error: unknown): this {
    this.#answers.set(method, () => {
      throw error;
    });
    return this;
  }

  /** Leaves the method's calls open again. */
  hold(method: BridgeMethod): this {
    this.#answers.delete(method);
    return this;
  }

  callsOf<M extends BridgeMethod>(method: M): BridgeCall<M>[] {
    return this.calls.filter((call): call is BridgeCall<M> => call.method === method);
  }

  lastCall<M extends BridgeMethod>(method: M): BridgeCall<M> {
    const calls = this.callsOf(method);
    const last = calls[calls.length - 1];
    if (last === undefined) throw new Error(`no call of ${method}`);
    return last;
  }

  emit(event: ProviderProcessEvent): void {
    for (const handler of this.handlers) handler(event);
  }

  #call<M extends BridgeMethod>(method: M, args: Parameters<DesktopBridge[M]>): Promise<Reply<M>> {
    return new Promise<Reply<M>>((resolve, reject) => {
      this.calls.push({ method, args, resolve, reject } as unknown as BridgeCall);
      const answer = this.#answers.get(method);
      if (answer === undefined) return;
      try {
        Promise.resolve(answer(...(args as never[]))).then(
          (reply) => resolve(reply as Reply<M>),
          reject,
        );
      } catch (error) {
        reject(error);
      }
    });
  }

  getDefaultNodeName = (...args: Parameters<DesktopBridge["getDefaultNodeName"]>) =>
    this.#call("getDefaultNodeName", args);
  getDefaultProviderPaths = (...args: Parameters<DesktopBridge["getDefaultProviderPaths"]>) =>
    this.#call("getDefaultProviderPaths", args);
  getProviderModelCatalog = (...args: Parameters<DesktopBridge["getProviderModelCatalog"]>) =>
    this.#call("getProviderModelCatalog", args);
  checkDesktopVersion = (...args: Parameters<DesktopBridge["checkDesktopVersion"]>) =>
    this.#call("checkDesktopVersion", args);
  openExternalUrl = (...args: Parameters<DesktopBridge["openExternalUrl"]>) =>
    this.#call("openExternalUrl", args);
  runProviderCommand = (...args: Parameters<DesktopBridge["runProviderCommand"]>) =>
    this.#call("runProviderCommand", args);
  startProvider = (...args: Parameters<DesktopBridge["startProvider"]>) =>
    this.#call("startProvider", args);
  stopProvider = (...args: Parameters<DesktopBridge["stopProvider"]>) =>
    this.#call("stopProvider", args);
  getProviderProcessSnapshot = (...args: Parameters<DesktopBridge["getProviderProcessSnapshot"]>) =>
    this.#call("getProviderProcessSnapshot", args);
  setProviderLogStreamVisible = (
    ...args: Parameters<DesktopBridge["setProviderLogStreamVisible"]>
  ) => this.#call("setProviderLogStreamVisible", args);
  loadProviderProfile = (...args: Parameters<DesktopBridge["loadProviderProfile"]>) =>
    this.#call("loadProviderProfile", args);
  saveProviderProfile = (...args: Parameters<DesktopBridge["saveProviderProfile"]>) =>
    this.#call("saveProviderProfile", args);
  loadProfileKeys = (...args: Parameters<DesktopBridge["loadProfileKeys"]>) =>
    this.#call("loadProfileKeys", args);
  saveProfileKeys = (...args: Parameters<DesktopBridge["saveProfileKeys"]>) =>
    this.#call("saveProfileKeys", args);
  loadLendingRules = (...args: Parameters<DesktopBridge["loadLendingRules"]>) =>
    this.#call("loadLendingRules", args);
  saveLendingRules = (...args: Parameters<DesktopBridge["saveLendingRules"]>) =>
    this.#call("saveLendingRules", args);
  getLendingSnapshot = (...args: Parameters<DesktopBridge["getLendingSnapshot"]>) =>
    this.#call("getLendingSnapshot", args);
  pauseLending = (...args: Parameters<DesktopBridge["pauseLending"]>) =>
    this.#call("pauseLending", args);
  resumeLending = (...args: Parameters<DesktopBridge["resumeLending"]>) =>
    this.#call("resumeLending", args);
  loadUnattendedSettings = (...args: Parameters<DesktopBridge["loadUnattendedSettings"]>) =>
    this.#call("loadUnattendedSettings", args);
  saveUnattendedSettings = (...args: Parameters<DesktopBridge["saveUnattendedSettings"]>) =>
    this.#call("saveUnattendedSettings", args);

  async subscribeProviderEvents(handler: ProviderEventHandler): Promise<Unsubscribe> {
    this.handlers.add(handler);
    return async () => {
      this.handlers.delete(handler);
    };
  }
}
