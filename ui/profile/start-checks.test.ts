import { describe, expect, it } from "vitest";
import {
  apiKeyFormatMessage,
  apiKeyPrefix,
  apiKeyWarningText,
  isApiKeyFormatValid,
} from "./api-key-check";
import { createDefaultProfile, type ProviderProfile } from "./provider-profile";
import { startValidationMessage } from "./start-validation";

describe("startValidationMessage", () => {
  const complete: ProviderProfile = { ...createDefaultProfile(), apiKey: `${apiKeyPrefix}-1` };

  it.each([
    { name: "a complete profile", changes: {}, message: "" },
    { name: "a blank key", changes: { apiKey: "  ", modelCode: "" }, message: "请填写 API 密钥" },
    { name: "a blank model", changes: { modelCode: " ", baseUrl: "" }, message: "请选择供应模型" },
    { name: "a blank service URL", changes: { baseUrl: "  " }, message: "请填写推理框架服务 URL" },
    {
      name: "an empty baseUrl beside an older URL",
      changes: { baseUrl: "", ollamaBaseUrl: "http://old" },
      message: "请填写推理框架服务 URL",
    },
    {
      name: "only the older URL",
      changes: { baseUrl: undefined, ollamaBaseUrl: "http://old" },
      message: "",
    },
    { name: "no URL at all", changes: { baseUrl: undefined }, message: "请填写推理框架服务 URL" },
  ])("$name: $message", ({ changes, message }) => {
    expect(startValidationMessage({ ...complete, ...changes })).toBe(message);
  });
});

describe("API key format", () => {
  it("names the deployment's prefix in the warning", () => {
    expect(apiKeyWarningText).toBe(
      `供应 Vediz API 密钥应该是 ${apiKeyPrefix} 开头的，请仔细核对粘贴的 API Key。`,
    );
  });

  it.each([
    [`${apiKeyPrefix}-abc`, true],
    [`   ${apiKeyPrefix}-abc `, true],
    ["", true],
    ["   ", true],
    [apiKeyPrefix.toUpperCase() + "-abc", false],
    [`x${apiKeyPrefix}-abc`, false],
    ["sk-abc", false],
  ])("%j is acceptable: %s", (key, valid) => {
    expect(isApiKeyFormatValid(key)).toBe(valid);
    expect(apiKeyFormatMessage(key)).toBe(valid ? "" : apiKeyWarningText);
  });
});
