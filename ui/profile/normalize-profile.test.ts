import { describe, expect, it } from "vitest";
import { migrateRuntimeFields, modelCodeOrDefault, normalizeProfile } from "./normalize-profile";
import { createDefaultProfile, type ProviderProfile } from "./provider-profile";

describe("migrateRuntimeFields", () => {
  const reset = {
    apiFormat: "unsloth",
    baseUrl: "http://127.0.0.1:8888",
    runtimeModelId: "",
    runtimeApiKey: "",
  };

  it.each([
    {
      name: "a known runtime keeps its fields",
      stored: {
        apiFormat: " VLLM ",
        baseUrl: "http://gpu:8000",
        runtimeModelId: "m",
        runtimeApiKey: "k",
      },
      expected: {
        apiFormat: "vllm",
        baseUrl: "http://gpu:8000",
        runtimeModelId: "m",
        runtimeApiKey: "k",
      },
    },
    {
      name: "the older URL name fills a missing baseUrl",
      stored: { apiFormat: "llama.cpp", ollamaBaseUrl: "http://old:11434" },
      expected: {
        apiFormat: "llama.cpp",
        baseUrl: "http://old:11434",
        runtimeModelId: "",
        runtimeApiKey: "",
      },
    },
    {
      name: "an empty baseUrl counts as present",
      stored: { apiFormat: "omlx", baseUrl: "", ollamaBaseUrl: "http://old:11434" },
      expected: { apiFormat: "omlx", baseUrl: "", runtimeModelId: "", runtimeApiKey: "" },
    },
    {
      name: "a known runtime without a URL gets its own default",
      stored: { apiFormat: "lmstudio" },
      expected: {
        apiFormat: "lmstudio",
        baseUrl: "http://127.0.0.1:1234",
        runtimeModelId: "",
        runtimeApiKey: "",
      },
    },
    {
      name: "an unknown runtime resets all four",
      stored: {
        apiFormat: "ollama",
        baseUrl: "http://x",
        ollamaBaseUrl: "http://y",
        runtimeModelId: "m",
        runtimeApiKey: "k",
      },
      expected: reset,
    },
    { name: "a missing runtime resets all four", stored: { baseUrl: "http://x" }, expected: reset },
    {
      name: "a runtime that is not text resets all four",
      stored: { apiFormat: 3 },
      expected: reset,
    },
  ])("$name", ({ stored, expected }) => {
    expect(migrateRuntimeFields(stored)).toEqual(expected);
  });
});

describe("modelCodeOrDefault", () => {
  it.each([
    [" qwen3.5:9b ", "qwen3.5:9b"],
    ["custom", "custom"],
    ["  ", "qwen3.8:27b"],
    [undefined, "qwen3.8:27b"],
  ])("%j gives %j", (code, expected) => {
    expect(modelCodeOrDefault(code)).toBe(expected);
  });
});

describe("normalizeProfile", () => {
  it("returns the very record when nothing changes", () => {
    const profile = createDefaultProfile();
    expect(normalizeProfile(profile)).toBe(profile);
    const cleared: ProviderProfile = { ...profile, maxP2pConnections: undefined };
    expect(normalizeProfile(cleared)).toBe(cleared);
  });

  it("drops the retired heartbeat setting without touching the given record", () => {
    const profile = { ...createDefaultProfile(), heartbeatIntervalMs: 15000 };
    const normalized = normalizeProfile(profile);
    expect(normalized).not.toHaveProperty("heartbeatIntervalMs");
    expect(profile).toHaveProperty("heartbeatIntervalMs", 15000);
  });

  it.each([
    { stored: 5, expected: 2 },
    { stored: 0, expected: 1 },
    { stored: 1.9, expected: 1 },
    { stored: "2", expected: undefined },
    { stored: Number.NaN, expected: undefined },
  ])("reads a stored total concurrency of $stored as $expected", ({ stored, expected }) => {
    const normalized = normalizeProfile({
      ...createDefaultProfile(),
      maxTotalConcurrency: stored as number,
    });
    expect(normalized.maxTotalConcurrency).toBe(expected);
    // A removed value stays a key without value, so that storage leaves it out.
    expect(Object.hasOwn(normalized, "maxTotalConcurrency")).toBe(true);
  });

  it("keeps a missing numeric setting missing", () => {
    const { maxP2pConnections: _omitted, ...withoutKey } = createDefaultProfile();
    const profile = withoutKey as ProviderProfile;
    expect(normalizeProfile(profile)).toBe(profile);
  });
});
