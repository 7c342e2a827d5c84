import type {
  LendingPauseDuration,
  LendingSnapshotOptions,
  LendingRulesDocument,
  LendingRulesLoadResult,
  LendingSnapshot,
} from "./lending-records";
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
} from "./records";
import type { UnattendedSettings, UnattendedSettingsChange } from "./unattended-settings";

export type ProviderEventHandler = (event: ProviderProcessEvent) => void;
export type Unsubscribe = () => Promise<void>;

/**
 * Everything the page asks of the native side. The screens hold one of these and never learn
 * whether the native window or the stand-alone browser implementation answers.
 */
export interface DesktopBridge {
  getDefaultNodeName(): Promise<string>;
  getDefaultProviderPaths(): Promise<ProviderDefaultPaths>;
  getProviderModelCatalog(request?: ProviderModelCatalogRequest): Promise<CatalogEntry[]>;
  checkDesktopVersion(
    request: ProviderDesktopVersionCheckRequest,
  ): Promise<ProviderDesktopVersionCheckPayload>;
  openExternalUrl(url: string): Promise<void>;
  runProviderCommand(request: ProviderCommandRequest): Promise<ProviderCommandOutput>;
  startProvider(request: ProviderStartRequest): Promise<ProviderProcessSnapshot>;
  stopProvider(request: ProviderStopRequest): Promise<ProviderProcessSnapshot>;
  getProviderProcessSnapshot(): Promise<ProviderProcessSnapshot>;
  setProviderLogStreamVisible(visible: boolean): Promise<void>;
  loadProfileKeys(): Promise<ProfileKeys>;
  saveProfileKeys(keys: ProfileKeys): Promise<void>;
  /** The profile kept on the native side, shared by every page it serves, and a managed file. */
  loadProviderProfile(): Promise<ProviderProfileLoad>;
  /** Keeps the profile on the native side; a managed file's fields keep the file's values. */
  saveProviderProfile(profile: Record<string, unknown>): Promise<ProviderProfileLoad>;
  subscribeProviderEvents(handler: ProviderEventHandler): Promise<Unsubscribe>;
  /** The rules file; one that cannot be read comes back with why, never as defaults. */
  loadLendingRules(): Promise<LendingRulesLoadResult>;
  /** Replaces the rules file (a broken one is kept beside it) and answers the engine's state. */
  saveLendingRules(rules: LendingRulesDocument): Promise<LendingSnapshot>;
  /**
   * The engine's state with the readings of the rules that are on; `everySource` reads every
   * source too, for the rules page's live panel.
   */
  getLendingSnapshot(options?: LendingSnapshotOptions): Promise<LendingSnapshot>;
  pauseLending(duration: LendingPauseDuration): Promise<LendingSnapshot>;
  resumeLending(): Promise<LendingSnapshot>;
  /** The unattended settings; a settings file that cannot be read is an error naming it. */
  loadUnattendedSettings(): Promise<UnattendedSettings>;
  /** Saves them (and turns the start at login on or off when asked) and answers them anew. */
  saveUnattendedSettings(change: UnattendedSettingsChange): Promise<UnattendedSettings>;
}
