import type { DesktopBridge, ProviderEventHandler, Unsubscribe } from "./desktop-bridge";
import { hostEventCommands, type HostInterface } from "./host-interface";
import type {
  LendingPauseDuration,
  LendingSnapshotOptions,
  LendingRulesDocument,
  LendingRulesLoadResult,
  LendingSnapshot,
} from "./lending-records";
import { readLendingEvent, readLendingRulesLoad, readLendingSnapshot } from "./lending-replies";
import { readProviderProfileLoad } from "./profile-replies";
import { ReplyShapeError } from "./reply-reader";
import {
  nativeCommands,
  providerProcessEventChannel,
  type CatalogEntry,
  type ProfileKeys,
  type ProviderCommandOutput,
  type ProviderCommandRequest,
  type ProviderDefaultPaths,
  type ProviderDesktopVersionCheckPayload,
  type ProviderDesktopVersionCheckRequest,
  type ProviderModelCatalogRequest,
  type ProviderModelCatalogResult,
  type ProviderProfileLoad,
  type ProviderProcessEvent,
  type ProviderProcessSnapshot,
  type ProviderStartRequest,
  type ProviderStopRequest,
} from "./records";
import {
  readUnattendedSettings,
  type UnattendedSettings,
  type UnattendedSettingsChange,
} from "./unattended-settings";

/**
 * The bridge inside the native window: each operation is one native command through the host's
 * interface object. Rejections carry the native error value unchanged, so the screens show the
 * native side's own text.
 */
export class NativeBridge implements DesktopBridge {
  readonly #host: HostInterface;

  constructor(host: HostInterface) {
    this.#host = host;
  }

  #call<Result>(command: string, args: Record<string, unknown> = {}): Promise<Result> {
    return this.#host.invoke(command, args) as Promise<Result>;
  }

  getDefaultNodeName(): Promise<string> {
    return this.#call(nativeCommands.defaultNodeName);
  }

  getDefaultProviderPaths(): Promise<ProviderDefaultPaths> {
    return this.#call(nativeCommands.defaultPaths);
  }

  async getProviderModelCatalog(request?: ProviderModelCatalogRequest): Promise<CatalogEntry[]> {
    const result = await this.#call<ProviderModelCatalogResult>(nativeCommands.modelCatalog, {
      request: request ?? null,
    });
    return result.models;
  }

  checkDesktopVersion(
    request: ProviderDesktopVersionCheckRequest,
  ): Promise<ProviderDesktopVersionCheckPayload> {
    return this.#call(nativeCommands.checkDesktopVersion, { request });
  }

  openExternalUrl(url: string): Promise<void> {
    return this.#call(nativeCommands.openExternalUrl, { url });
  }

  runProviderCommand(request: ProviderCommandRequest): Promise<ProviderCommandOutput> {
    return this.#call(nativeCommands.runCommand, { request });
  }

  startProvider(request: ProviderStartRequest): Promise<ProviderProcessSnapshot> {
    return this.#call(nativeCommands.start, { request });
  }

  stopProvider(request: ProviderStopRequest): Promise<ProviderProcessSnapshot> {
    return this.#call(nativeCommands.stop, { request });
  }

  getProviderProcessSnapshot(): Promise<ProviderProcessSnapshot> {
    return this.#call(nativeCommands.processSnapshot);
  }

  setProviderLogStreamVisible(visible: boolean): Promise<void> {
    return this.#call(nativeCommands.setLogStreamVisible, { visible });
  }

  loadProfileKeys(): Promise<ProfileKeys> {
    return this.#call(nativeCommands.loadProfileKeys);
  }

  saveProfileKeys(keys: ProfileKeys): Promise<void> {
    return this.#call(nativeCommands.saveProfileKeys, { keys });
  }

  async loadProviderProfile(): Promise<ProviderProfileLoad> {
    return readProviderProfileLoad(await this.#call(nativeCommands.loadProviderProfile));
  }

  async saveProviderProfile(profile: Record<string, unknown>): Promise<ProviderProfileLoad> {
    return readProviderProfileLoad(
      await this.#call(nativeCommands.saveProviderProfile, { profile }),
    );
  }

  async loadLendingRules(): Promise<LendingRulesLoadResult> {
    return readLendingRulesLoad(await this.#call(nativeCommands.loadLendingRules));
  }

  async saveLendingRules(rules: LendingRulesDocument): Promise<LendingSnapshot> {
    return readLendingSnapshot(await this.#call(nativeCommands.saveLendingRules, { rules }));
  }

  async getLendingSnapshot(options: LendingSnapshotOptions = {}): Promise<LendingSnapshot> {
    const args = options.everySource ? { everySource: true } : {};
    return readLendingSnapshot(await this.#call(nativeCommands.lendingSnapshot, args));
  }

  async pauseLending(duration: LendingPauseDuration): Promise<LendingSnapshot> {
    return readLendingSnapshot(await this.#call(nativeCommands.pauseLending, { duration }));
  }

  async resumeLending(): Promise<LendingSnapshot> {
    return readLendingSnapshot(await this.#call(nativeCommands.resumeLending));
  }

  async loadUnattendedSettings(): Promise<UnattendedSettings> {
    return readUnattendedSettings(await this.#call(nativeCommands.loadUnattendedSettings));
  }

  async saveUnattendedSettings(change: UnattendedSettingsChange): Promise<UnattendedSettings> {
    const settings: Record<string, boolean> = { resumeLending: change.resumeLending };
    if (change.startAtLogin !== undefined) settings.startAtLogin = change.startAtLogin;
    return readUnattendedSettings(
      await this.#call(nativeCommands.saveUnattendedSettings, { settings }),
    );
  }

  async subscribeProviderEvents(handler: ProviderEventHandler): Promise<Unsubscribe> {
    const event = providerProcessEventChannel;
    const callbackId = this.#host.registerCallback((record) =>
      handler(providerEventOf(record.payload)),
    );
    const listenerId = await this.#call<number>(hostEventCommands.listen, {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    });
    return async () => {
      // Dropping the page-side listener first means no event reaches the handler while the
      // native side is still processing the unlisten command.
      this.#host.unregisterListener(event, listenerId);
      await this.#call(hostEventCommands.unlisten, { event, eventId: listenerId });
    };
  }
}

/**
 * A lending event is read like the lending replies; one the page cannot read reaches the log as
 * a system line saying why, instead of a state the screens would draw half.
 */
function providerEventOf(payload: unknown): ProviderProcessEvent {
  const event = payload as ProviderProcessEvent;
  if (event.type !== "lending") return event;
  try {
    return readLendingEvent(payload);
  } catch (error) {
    if (!(error instanceof ReplyShapeError)) throw error;
    return { type: "log", stream: "system", line: error.message };
  }
}
