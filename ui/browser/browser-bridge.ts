import type { DesktopBridge, ProviderEventHandler, Unsubscribe } from "../bridge/desktop-bridge";
import type {
  LendingPauseDuration,
  LendingRulesDocument,
  LendingRulesLoadResult,
  LendingSnapshot,
} from "../bridge/lending-records";
import type {
  CatalogEntry,
  ProfileKeys,
  ProviderCommandOutput,
  ProviderCommandRequest,
  ProviderDefaultPaths,
  ProviderDesktopVersionCheckPayload,
  ProviderDesktopVersionCheckRequest,
  ProviderModelCatalogRequest,
  ProviderProfileLoad,
  ProviderProcessEvent,
  ProviderProcessSnapshot,
  ProviderStartRequest,
  ProviderStopRequest,
} from "../bridge/records";
import type { UnattendedSettings, UnattendedSettingsChange } from "../bridge/unattended-settings";
import { deploymentSettings } from "../deployment/settings";
import { BrowserCatalog } from "./browser-catalog";
import { BrowserLending, pageStorage } from "./browser-lending";
import { BrowserUnattended } from "./browser-unattended";
import { browserCommandOutput } from "./browser-commands";
import { checkDesktopVersionOverHttp } from "./browser-version-check";

export type OpenWindow = (url: string, target: string, features: string) => unknown;

export interface BrowserBridgeOptions {
  downloadsPageUrl?: string;
  fetch?: typeof fetch;
  openWindow?: OpenWindow;
  /** Where the lending rules are kept; the page's local storage unless given. */
  storage?: Pick<Storage, "getItem" | "setItem">;
}

const simulatedPid = 1001;

/**
 * The bridge of a page opened in an ordinary browser, with no native side: canned answers and a
 * simulated agent that becomes ready at once, so every screen can be used and shown.
 */
export class BrowserBridge implements DesktopBridge {
  readonly #handlers = new Set<ProviderEventHandler>();
  #snapshot: ProviderProcessSnapshot = { status: "idle" };
  readonly #downloadsPageUrl: string;
  readonly #fetch: typeof fetch;
  readonly #openWindow: OpenWindow;
  readonly #lending: BrowserLending;
  readonly #unattended: BrowserUnattended;

  constructor(options: BrowserBridgeOptions = {}) {
    this.#lending = new BrowserLending(options.storage ?? pageStorage(), (snapshot) =>
      this.#emit({ type: "lending", ...snapshot }),
    );
    this.#unattended = new BrowserUnattended(options.storage ?? pageStorage());
    this.#downloadsPageUrl = options.downloadsPageUrl ?? deploymentSettings.downloadsPageUrl;
    this.#fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.#openWindow =
      options.openWindow ?? ((url, target, features) => window.open(url, target, features));
  }

  #emit(event: ProviderProcessEvent): void {
    for (const handler of this.#handlers) handler(event);
  }

  async getDefaultNodeName(): Promise<string> {
    return "browser-host";
  }

  async getDefaultProviderPaths(): Promise<ProviderDefaultPaths> {
    return {
      statePath: "provider-agent-state.json",
      supervisorControlPath: "provider-agent-control.json",
    };
  }

  // The stand-in has one catalog whatever gateway is asked for.
  async getProviderModelCatalog(_request?: ProviderModelCatalogRequest): Promise<CatalogEntry[]> {
    return BrowserCatalog.map((entry) => ({
      ...entry,
      huggingfaceModelIds: [...entry.huggingfaceModelIds],
    }));
  }

  checkDesktopVersion(
    request: ProviderDesktopVersionCheckRequest,
  ): Promise<ProviderDesktopVersionCheckPayload> {
    return checkDesktopVersionOverHttp(request, this.#fetch, this.#downloadsPageUrl);
  }

  async openExternalUrl(url: string): Promise<void> {
    this.#openWindow(url, "_blank", "noopener,noreferrer");
  }

  async runProviderCommand(request: ProviderCommandRequest): Promise<ProviderCommandOutput> {
    return browserCommandOutput(request.args);
  }

  async startProvider(_request: ProviderStartRequest): Promise<ProviderProcessSnapshot> {
    this.#snapshot = { status: "running", pid: simulatedPid };
    this.#lending.setPhase("lending");
    this.#emit({ type: "started", pid: simulatedPid });
    this.#emit({
      type: "log",
      stream: "system",
      line: "browser bridge started provider simulation",
    });
    this.#emit({ type: "log", stream: "stdout", line: "agent.start.ready" });
    return { ...this.#snapshot };
  }

  async stopProvider(_request: ProviderStopRequest): Promise<ProviderProcessSnapshot> {
    this.#snapshot = { ...this.#snapshot, status: "stopping" };
    this.#emit({
      type: "log",
      stream: "system",
      line: "browser bridge wrote supervisor stop request",
    });
    this.#snapshot = { status: "stopped", lastExitCode: 0 };
    this.#emit({ type: "exited", exitCode: 0 });
    this.#lending.setPhase("not_lending");
    return { status: "stopping" };
  }

  async getProviderProcessSnapshot(): Promise<ProviderProcessSnapshot> {
    return { ...this.#snapshot };
  }

  async setProviderLogStreamVisible(_visible: boolean): Promise<void> {}

  async loadProfileKeys(): Promise<ProfileKeys> {
    return { apiKey: "", runtimeApiKey: "" };
  }

  // Without a native side there is no protected store; the page keeps the keys in memory only.
  async saveProfileKeys(_keys: ProfileKeys): Promise<void> {}

  // Without a native side the page's own storage is the only store of the profile.
  async loadProviderProfile(): Promise<ProviderProfileLoad> {
    return { profile: null, managed: null };
  }

  async saveProviderProfile(profile: Record<string, unknown>): Promise<ProviderProfileLoad> {
    return { profile: { ...profile, apiKey: "", runtimeApiKey: "" }, managed: null };
  }

  async loadLendingRules(): Promise<LendingRulesLoadResult> {
    return this.#lending.load();
  }

  async saveLendingRules(rules: LendingRulesDocument): Promise<LendingSnapshot> {
    return this.#lending.save(rules);
  }

  async getLendingSnapshot(): Promise<LendingSnapshot> {
    return this.#lending.snapshot();
  }

  async pauseLending(duration: LendingPauseDuration): Promise<LendingSnapshot> {
    return this.#lending.pause(duration);
  }

  async resumeLending(): Promise<LendingSnapshot> {
    return this.#lending.resume();
  }

  async loadUnattendedSettings(): Promise<UnattendedSettings> {
    return this.#unattended.load();
  }

  async saveUnattendedSettings(change: UnattendedSettingsChange): Promise<UnattendedSettings> {
    return this.#unattended.save(change);
  }

  async subscribeProviderEvents(handler: ProviderEventHandler): Promise<Unsubscribe> {
    this.#handlers.add(handler);
    return async () => {
      this.#handlers.delete(handler);
    };
  }
}
