import { trimmedText } from "../text/trimmed-text";
import type { ProviderProfile } from "./provider-profile";

/** The first required item the profile lacks, or "" when a start may be attempted. */
export function startValidationMessage(profile: ProviderProfile): string {
  if (trimmedText(profile.apiKey) === "") return "请填写 API 密钥";
  if (trimmedText(profile.modelCode) === "") return "请选择供应模型";
  // An empty `baseUrl` is the user's own choice and does not fall back to the older name.
  if (trimmedText(profile.baseUrl ?? profile.ollamaBaseUrl) === "") return "请填写推理框架服务 URL";
  return "";
}
