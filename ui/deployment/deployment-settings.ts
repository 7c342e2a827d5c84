/**
 * Deployment settings shared by the native build and the page build. Both read them from
 * `assets/deployment.json` when they are built; nothing in the page repeats a value by hand.
 */
export interface DeploymentSettings {
  applicationIdentifier: string;
  providerApiBaseUrl: string;
  relayWebSocketUrl: string;
  gatewayBaseUrl: string;
  downloadsPageUrl: string;
  apiKeyPrefix: string;
}

export const deploymentSettingKeys = [
  "applicationIdentifier",
  "providerApiBaseUrl",
  "relayWebSocketUrl",
  "gatewayBaseUrl",
  "downloadsPageUrl",
  "apiKeyPrefix",
] as const satisfies readonly (keyof DeploymentSettings)[];

// Every platform API key starts with three lower-case letters; a prefix of another form would
// make the page reject every real key, so the build refuses it instead.
const apiKeyPrefixForm = /^[a-z]{3}$/;

/**
 * Checks the parsed settings file and returns the six settings. A missing or blank value stops
 * the build with a message naming the key, rather than producing a page that talks to nowhere.
 */
export function readDeploymentSettings(parsed: unknown, source: string): DeploymentSettings {
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    throw new Error(`${source}: expected a JSON object of deployment settings`);
  }
  const record = parsed as Record<string, unknown>;
  const settings = {} as DeploymentSettings;
  for (const key of deploymentSettingKeys) {
    const value = record[key];
    if (typeof value !== "string" || value.trim() === "") {
      throw new Error(`${source}: deployment setting "${key}" must be a non-empty string`);
    }
    settings[key] = value;
  }
  if (!apiKeyPrefixForm.test(settings.apiKeyPrefix)) {
    throw new Error(
      `${source}: deployment setting "apiKeyPrefix" must be three lower-case letters`,
    );
  }
  return settings;
}
