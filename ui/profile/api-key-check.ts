import { deploymentSettings } from "../deployment/settings";
import { trimmedText } from "../text/trimmed-text";

/** Every platform API key begins with this prefix. */
export const apiKeyPrefix = deploymentSettings.apiKeyPrefix;

export const apiKeyWarningText = `供应 Vediz API 密钥应该是 ${apiKeyPrefix} 开头的，请仔细核对粘贴的 API Key。`;

/** A blank key passes: the required-field check reports it instead. */
export function isApiKeyFormatValid(key: string | null | undefined): boolean {
  const trimmed = trimmedText(key);
  return trimmed === "" || trimmed.startsWith(apiKeyPrefix);
}

export function apiKeyFormatMessage(key: string | null | undefined): string {
  return isApiKeyFormatValid(key) ? "" : apiKeyWarningText;
}
