import { resolveRuntime } from "../runtimes/runtime-table";
import { trimmedText } from "../text/trimmed-text";
import { clampNumericSetting, type NumericSettingName } from "./numeric-settings";
import type { ProviderProfile } from "./provider-profile";

/** The page's own version: told to the agent, sent in the version check, shown in the sidebar. */
export const desktopVersion = "0.6.2";

export const desktopVersionEnvironmentKey = "PROVIDER_AGENT_DESKTOP_VERSION";

/** Appends the flag and its trimmed value as two arguments, or nothing for a blank value. */
export function pushTextFlag(args: string[], flag: string, value: string | null | undefined): void {
  const trimmed = trimmedText(value);
  if (trimmed !== "") args.push(flag, trimmed);
}

/** Appends the flag and the setting's clamped whole number, or nothing when it has no value. */
export function pushNumericFlag(
  args: string[],
  flag: string,
  value: unknown,
  setting: NumericSettingName,
): void {
  const clamped = clampNumericSetting(setting, value);
  if (clamped === undefined || !Number.isFinite(clamped) || clamped <= 0) return;
  args.push(flag, String(clamped));
}

/** The runtime service URL, under its older name for profiles of earlier versions. */
export function runtimeBaseUrlOf(profile: ProviderProfile): string | undefined {
  return profile.baseUrl ?? profile.ollamaBaseUrl;
}

/**
 * The agent's command line after the program name. The profile given has its runtime resolved
 * and carries the runtime model id the screen selected, not the raw stored one.
 */
export function buildStartArguments(profile: ProviderProfile, controlPath: string): string[] {
  const args = ["start", "--api-key", trimmedText(profile.apiKey)];
  args.push("--model", trimmedText(profile.modelCode));
  pushTextFlag(args, "--api-format", resolveRuntime(profile.apiFormat));
  pushTextFlag(args, "--base-url", runtimeBaseUrlOf(profile));
  pushTextFlag(args, "--runtime-model-id", profile.runtimeModelId);
  pushTextFlag(args, "--runtime-api-key", profile.runtimeApiKey);
  pushTextFlag(args, "--node-name", profile.nodeName);
  pushTextFlag(args, "--provider-base-url", profile.providerBaseUrl);
  pushTextFlag(args, "--relay-ws-url", profile.relayWsUrl);
  pushTextFlag(args, "--state-path", profile.statePath);
  pushTextFlag(args, "--log-level", profile.logLevel);
  if (profile.p2pEnabled === true) args.push("--p2p-enabled");
  pushNumericFlag(args, "--max-p2p-connections", profile.maxP2pConnections, "maxP2pConnections");
  pushNumericFlag(
    args,
    "--max-total-concurrency",
    profile.maxTotalConcurrency,
    "maxTotalConcurrency",
  );
  pushTextFlag(args, "--supervisor-control-path", controlPath);
  return args;
}

/** Tells the agent which desktop version launched it. */
export function buildAgentEnvironment(version: string): Record<string, string> {
  const bare = version.trim().replace(/^v/, "");
  return bare === "" ? {} : { [desktopVersionEnvironmentKey]: bare };
}

/** Never blank: a profile without a control file falls back to a name built from its id. */
export function controlPathOf(profile: ProviderProfile): string {
  const chosen = trimmedText(profile.supervisorControlPath);
  return chosen !== "" ? chosen : `${profile.id}-provider-control.json`;
}
