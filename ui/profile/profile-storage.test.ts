// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import type { ProfileKeys } from "../bridge/records";
import { BrowserBridge } from "../browser/browser-bridge";
import { deploymentSettings } from "../deployment/settings";
import {
  loadStoredProfile,
  readStoredProfile,
  saveProfile,
  storedPlaceholderApiKey,
} from "./profile-storage";
import { createDefaultProfile, profileStorageKey, type ProviderProfile } from "./provider-profile";

afterEach(() => localStorage.clear());

const defaults = createDefaultProfile();

/** A bridge whose protected store remembers what it was given. */
function keyStore(fail = false) {
  const saved: ProfileKeys[] = [];
  const savedProfiles: Record<string, unknown>[] = [];
  return {
    saved,
    savedProfiles,
    saveProfileKeys: (keys: ProfileKeys) => {
      saved.push(keys);
      return fail ? Promise.reject("cannot write keys") : Promise.resolve();
    },
    saveProviderProfile: (saved: Record<string, unknown>) => {
      savedProfiles.push(saved);
      return fail
        ? Promise.reject("cannot write the profile")
        : Promise.resolve({ profile: saved, managed: null });
    },
  };
}

describe("createDefaultProfile", () => {
  it("lists the fields in storage order with the deployment's endpoints", () => {
    expect(Object.entries(createDefaultProfile())).toEqual([
      ["id", "provider-local"],
      ["name", "本地供应配置"],
      ["apiKey", ""],
      ["modelCode", "qwen3.8:27b"],
      ["apiFormat", "unsloth"],
      ["baseUrl", "http://127.0.0.1:8888"],
      ["runtimeModelId", ""],
      ["runtimeApiKey", ""],
      ["nodeName", "local-provider-node"],
      ["providerBaseUrl", deploymentSettings.providerApiBaseUrl],
      ["relayWsUrl", deploymentSettings.relayWebSocketUrl],
      ["statePath", "provider-agent-state.json"],
      ["logLevel", "info"],
      ["p2pEnabled", false],
      ["maxP2pConnections", 8],
      ["maxTotalConcurrency", 1],
      ["supervisorControlPath", "provider-agent-control.json"],
    ]);
  });

  it("takes the node name and files given", () => {
    const profile = createDefaultProfile("desk-01", {
      statePath: "/s.json",
      supervisorControlPath: "/c.json",
    });
    expect(profile).toMatchObject({
      nodeName: "desk-01",
      statePath: "/s.json",
      supervisorControlPath: "/c.json",
    });
  });
});

describe("readStoredProfile", () => {
  it.each([
    { name: "no entry", text: null },
    { name: "an empty entry", text: "" },
    { name: "text that is not JSON", text: "{broken" },
    { name: "JSON null", text: "null" },
    { name: "a JSON array", text: "[1,2]" },
    { name: "a JSON string", text: '"abc"' },
  ])("reads $name as the default profile, not stored", ({ text }) => {
    expect(readStoredProfile(text)).toEqual({
      profile: defaults,
      fromStorage: false,
      keysToMigrate: false,
    });
  });

  it("reads an entry of an earlier version", () => {
    const stored = {
      id: "provider-local",
      apiKey: storedPlaceholderApiKey,
      modelCode: " ",
      apiFormat: "Ollama",
      ollamaBaseUrl: "http://127.0.0.1:11434",
      runtimeModelName: "qwen3:8b",
      runtimeModelId: "qwen3:8b",
      nodeName: "desk-01",
      heartbeatIntervalMs: 15000,
      maxTotalConcurrency: 5,
      maxP2pConnections: "12",
      statePath: ".data/provider-agent-state.json",
      customFlag: { kept: true },
    };
    const { profile, fromStorage, keysToMigrate } = readStoredProfile(JSON.stringify(stored));
    expect(fromStorage).toBe(true);
    expect(keysToMigrate).toBe(false);
    expect(profile).toEqual({
      ...defaults,
      apiFormat: "unsloth",
      baseUrl: "http://127.0.0.1:8888",
      ollamaBaseUrl: "http://127.0.0.1:11434",
      runtimeModelId: "",
      nodeName: "desk-01",
      maxTotalConcurrency: 2,
      maxP2pConnections: undefined,
      statePath: ".data/provider-agent-state.json",
      customFlag: { kept: true },
    });
    expect(profile).not.toHaveProperty("runtimeModelName");
    expect(profile).not.toHaveProperty("heartbeatIntervalMs");
  });

  it("takes the older URL name for a known runtime", () => {
    const { profile } = readStoredProfile(
      JSON.stringify({
        apiFormat: "vllm",
        ollamaBaseUrl: "http://gpu:8000",
        modelCode: "qwen3.5:9b",
      }),
    );
    expect(profile).toMatchObject({
      apiFormat: "vllm",
      baseUrl: "http://gpu:8000",
      modelCode: "qwen3.5:9b",
    });
  });

  it.each([
    {
      name: "a key in plain text",
      stored: { apiKey: "vdz-secret" },
      apiKey: "vdz-secret",
      migrate: true,
    },
    {
      name: "a runtime key in plain text",
      stored: { runtimeApiKey: "rk", apiFormat: "vllm" },
      apiKey: "",
      migrate: true,
    },
    {
      name: "the stored placeholder key",
      stored: { apiKey: storedPlaceholderApiKey },
      apiKey: "",
      migrate: false,
    },
    {
      name: "blank keys",
      stored: { apiKey: "  ", runtimeApiKey: "" },
      apiKey: "  ",
      migrate: false,
    },
    { name: "no keys", stored: {}, apiKey: "", migrate: false },
  ])("reads $name", ({ stored, apiKey, migrate }) => {
    const state = readStoredProfile(JSON.stringify(stored));
    expect(state.profile.apiKey).toBe(apiKey);
    expect(state.keysToMigrate).toBe(migrate);
  });
});

describe("loadStoredProfile", () => {
  it("reads the entry from local storage", () => {
    localStorage.setItem(profileStorageKey, JSON.stringify({ nodeName: "desk-02" }));
    expect(loadStoredProfile()).toMatchObject({
      profile: { nodeName: "desk-02" },
      fromStorage: true,
    });
  });

  it("falls back to the default profile when storage cannot be read", () => {
    const refusing = {
      getItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
    };
    expect(loadStoredProfile(refusing)).toEqual({
      profile: defaults,
      fromStorage: false,
      keysToMigrate: false,
    });
  });
});

describe("saveProfile", () => {
  const profile: ProviderProfile = {
    ...defaults,
    apiKey: "vdz-secret",
    runtimeApiKey: "runtime-secret",
    maxP2pConnections: undefined,
    customFlag: 1,
  };

  it("stores the whole record without its keys and hands the keys to the protected store", () => {
    const store = keyStore();
    saveProfile(profile, store);
    const text = localStorage.getItem(profileStorageKey)!;
    expect(text).not.toContain("secret");
    expect(JSON.parse(text)).toEqual({
      ...profile,
      apiKey: "",
      runtimeApiKey: "",
      maxP2pConnections: undefined,
    });
    expect(JSON.parse(text)).not.toHaveProperty("maxP2pConnections");
    expect(store.saved).toEqual([{ apiKey: "vdz-secret", runtimeApiKey: "runtime-secret" }]);
    // The native side's copy never receives the keys either.
    expect(store.savedProfiles).toEqual([{ ...profile, apiKey: "", runtimeApiKey: "" }]);
  });

  it("reads back as the same profile, keys left to the protected store, a cleared limit at its default", () => {
    saveProfile(profile, keyStore());
    expect(loadStoredProfile()).toEqual({
      profile: { ...profile, apiKey: "", runtimeApiKey: "", maxP2pConnections: 8 },
      fromStorage: true,
      keysToMigrate: false,
    });
  });

  it("leaves the protected store alone until its keys have been read", () => {
    const store = keyStore();
    saveProfile(profile, store, { saveKeys: false });
    expect(store.saved).toEqual([]);
    expect(store.savedProfiles).toEqual([]);
    expect(localStorage.getItem(profileStorageKey)).not.toBeNull();
  });

  it("ignores a protected store that refuses and storage that is full", async () => {
    const full = {
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    const store = keyStore(true);
    expect(() => saveProfile(profile, store, { storage: full })).not.toThrow();
    // Let the refused key save settle; an unhandled rejection would fail the run.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.saved).toHaveLength(1);
    expect(store.savedProfiles).toHaveLength(1);
  });

  it("works over the browser stand-in, which keeps no keys", async () => {
    saveProfile(profile, new BrowserBridge());
    expect(JSON.parse(localStorage.getItem(profileStorageKey)!)).toMatchObject({ apiKey: "" });
  });
});
