import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { resolveRuntime } from "../runtimes/runtime-table";
import { trimmedText } from "../text/trimmed-text";
import { apiKeyFormatMessage } from "./api-key-check";
import {
  buildAgentEnvironment,
  buildStartArguments,
  controlPathOf,
  desktopVersion,
} from "./launch-arguments";
import type { ProviderProfile } from "./provider-profile";
import { startValidationMessage } from "./start-validation";

interface StartCase {
  name: string;
  profile: ProviderProfile;
  keys: { apiKey: string; runtimeApiKey: string };
  expected:
    { args: string[]; env: Record<string, string>; controlPath: string } | { error: string };
}

// The same cases the native builder of unattended starts is held to.
const fixture = new URL("../../tests/fixtures/start-arguments.json", import.meta.url);
const { cases } = JSON.parse(readFileSync(fixture, "utf8")) as { cases: StartCase[] };

/** What the provider screen sends for a stored record and the keys from the key store. */
function startFromRecord(stored: ProviderProfile, keys: StartCase["keys"]): StartCase["expected"] {
  const profile: ProviderProfile = { ...stored };
  for (const field of ["apiKey", "runtimeApiKey"] as const) {
    if (trimmedText(profile[field]) === "" && keys[field] !== "") profile[field] = keys[field];
  }
  const missing = startValidationMessage(profile);
  if (missing !== "") return { error: missing };
  const warning = apiKeyFormatMessage(profile.apiKey);
  if (warning !== "") return { error: warning };
  let runtime: string;
  try {
    runtime = resolveRuntime(profile.apiFormat);
  } catch (error) {
    return { error: (error as Error).message };
  }
  const controlPath = controlPathOf(profile);
  return {
    args: buildStartArguments({ ...profile, apiFormat: runtime }, controlPath),
    env: buildAgentEnvironment(desktopVersion),
    controlPath,
  };
}

describe("the shared start request cases", () => {
  it("holds cases", () => {
    expect(cases.length).toBeGreaterThan(0);
  });

  it.each(cases.map((each) => [each.name, each] as const))("%s", (_name, each) => {
    expect(startFromRecord(each.profile, each.keys)).toEqual(each.expected);
  });
});
