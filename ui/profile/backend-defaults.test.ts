import { describe, expect, it } from "vitest";
import { BrowserBridge } from "../browser/browser-bridge";
import {
  isReplaceablePath,
  loadStartupDefaults,
  mergeBackendDefaults,
  mergeStartupDefaults,
} from "./backend-defaults";
import { createDefaultProfile, type ProfileState } from "./provider-profile";

const nativePaths = {
  statePath: "/home/u/.config/app/provider-agent-state.json",
  supervisorControlPath: "/home/u/.config/app/provider-agent-control.json",
};

describe("isReplaceablePath", () => {
  it.each([
    ["", "statePath", true],
    [undefined, "statePath", true],
    ["  provider-agent-state.json ", "statePath", true],
    [".data/provider-agent-state.json", "statePath", true],
    ["provider-agent-control.json", "supervisorControlPath", true],
    [".data/provider-agent-control.json", "supervisorControlPath", true],
    ["provider-agent-control.json", "statePath", false],
    ["D:/agent/state.json", "statePath", false],
  ] as const)("%j as %s: %s", (path, field, replaceable) => {
    expect(isReplaceablePath(path, field)).toBe(replaceable);
  });
});

describe("mergeBackendDefaults", () => {
  const base = createDefaultProfile();

  it.each([
    { current: "local-provider-node", given: " desk-01 ", expected: " desk-01 " },
    { current: "  ", given: "desk-01", expected: "desk-01" },
    { current: "my-node", given: "desk-01", expected: "my-node" },
    { current: " local-provider-node ", given: "desk-01", expected: " local-provider-node " },
    { current: "local-provider-node", given: "   ", expected: "local-provider-node" },
    { current: "local-provider-node", given: null, expected: "local-provider-node" },
  ])(
    "node name $current with the machine's $given gives $expected",
    ({ current, given, expected }) => {
      expect(
        mergeBackendDefaults({ ...base, nodeName: current }, { nodeName: given }).nodeName,
      ).toBe(expected);
    },
  );

  it("replaces default, legacy and blank paths but keeps a path the user chose", () => {
    const profile = {
      ...base,
      statePath: ".data/provider-agent-state.json",
      supervisorControlPath: "D:/c.json",
    };
    expect(mergeBackendDefaults(profile, { paths: nativePaths })).toMatchObject({
      statePath: nativePaths.statePath,
      supervisorControlPath: "D:/c.json",
    });
  });

  it("returns the very profile when nothing was replaced", () => {
    const custom = {
      ...base,
      nodeName: "my-node",
      statePath: "s.json",
      supervisorControlPath: "c.json",
    };
    expect(mergeBackendDefaults(custom, { nodeName: "desk-01", paths: nativePaths })).toBe(custom);
    expect(mergeBackendDefaults(base, {})).toBe(base);
  });

  it("counts a replacement as a change even when the value stays the same", () => {
    const merged = mergeBackendDefaults(base, { paths: { ...base } });
    expect(merged).not.toBe(base);
    expect(merged).toEqual(base);
  });
});

describe("mergeStartupDefaults", () => {
  const stored = (overrides: Partial<ProfileState> = {}): ProfileState => ({
    profile: createDefaultProfile(),
    fromStorage: true,
    keysToMigrate: false,
    ...overrides,
  });
  const keys = { apiKey: "vdz-loaded", runtimeApiKey: "rk-loaded" };

  it.each([
    {
      name: "a stored profile taking the machine's name is saved again",
      state: stored(),
      answers: { nodeName: "desk-01" },
      save: true,
    },
    {
      name: "a profile that was never stored stays unstored",
      state: stored({ fromStorage: false }),
      answers: { nodeName: "desk-01", paths: nativePaths, keys },
      save: false,
    },
    {
      name: "a stored profile with nothing to replace is not saved",
      state: stored({
        profile: {
          ...createDefaultProfile("my-node", { statePath: "s", supervisorControlPath: "c" }),
          apiKey: "vdz-1",
        },
      }),
      answers: { nodeName: "desk-01", paths: nativePaths, keys: { ...keys, runtimeApiKey: "" } },
      save: false,
    },
    {
      name: "keys still in plain text are moved even when nothing is replaced",
      state: stored({
        profile: {
          ...createDefaultProfile("my-node", { statePath: "s", supervisorControlPath: "c" }),
          apiKey: "vdz-plain",
        },
        keysToMigrate: true,
      }),
      answers: {},
      save: true,
    },
    {
      name: "a save made before the keys arrived is completed",
      state: stored({
        profile: createDefaultProfile("my-node", { statePath: "s", supervisorControlPath: "c" }),
      }),
      answers: {},
      keySaveHeld: true,
      save: true,
    },
  ])("$name", ({ state, answers, keySaveHeld, save }) => {
    const merge = mergeStartupDefaults(state, answers, keySaveHeld);
    expect(merge.save).toBe(save);
    expect(merge.state.fromStorage).toBe(state.fromStorage);
    expect(merge.state.keysToMigrate).toBe(false);
  });

  it("takes the loaded keys only where the profile has none", () => {
    const state = stored({
      profile: { ...createDefaultProfile(), apiKey: "vdz-typed", runtimeApiKey: " " },
    });
    const { state: merged } = mergeStartupDefaults(state, { keys });
    expect(merged.profile).toMatchObject({ apiKey: "vdz-typed", runtimeApiKey: "rk-loaded" });
  });

  it("moves a profile only in the page's storage to the native side once", () => {
    const local = stored({ profile: createDefaultProfile("my-node", nativePaths) });
    const first = mergeStartupDefaults(local, { stored: { profile: null, managed: null } });
    expect(first.save).toBe(true);
    expect(first.state.profile).toBe(local.profile);
    // A default the user never changed has nothing to move.
    const fresh = stored({ fromStorage: false });
    expect(mergeStartupDefaults(fresh, { stored: { profile: null, managed: null } }).save).toBe(
      false,
    );
  });

  it("shows the native side's profile in place of the page's copy, read as storage is read", () => {
    const local = stored({ profile: createDefaultProfile("old-copy", nativePaths) });
    const managed = { file: "/etc/vediz/provider-profile.json", fields: ["modelCode"] };
    const merge = mergeStartupDefaults(local, {
      nodeName: "desk-01",
      paths: nativePaths,
      keys,
      stored: {
        profile: { nodeName: "shared", modelCode: "gemma4:26b", apiFormat: "VLLM", apiKey: "" },
        managed,
      },
    });
    expect(merge.state.profile).toMatchObject({
      nodeName: "shared",
      modelCode: "gemma4:26b",
      apiFormat: "vllm",
      ...nativePaths,
      ...keys,
    });
    expect(merge.state.managed).toEqual(managed);
    expect(merge.state.fromStorage).toBe(true);
  });

  it("keeps the very state's profile when nothing arrived", () => {
    const state = stored();
    expect(mergeStartupDefaults(state, {}).state.profile).toBe(state.profile);
  });
});

describe("loadStartupDefaults", () => {
  it("collects the three answers", async () => {
    expect(await loadStartupDefaults(new BrowserBridge())).toEqual({
      nodeName: "browser-host",
      paths: {
        statePath: "provider-agent-state.json",
        supervisorControlPath: "provider-agent-control.json",
      },
      keys: { apiKey: "", runtimeApiKey: "" },
      stored: { profile: null, managed: null },
    });
  });

  it("leaves out what failed and keeps the rest", async () => {
    const bridge = {
      getDefaultNodeName: () => Promise.resolve("desk-01"),
      getDefaultProviderPaths: () => Promise.reject("unknown path"),
      loadProfileKeys: () => Promise.reject(new Error("cannot decrypt profile keys")),
      loadProviderProfile: () => Promise.reject(new Error("provider-profile.json: broken")),
    };
    expect(await loadStartupDefaults(bridge)).toEqual({
      nodeName: "desk-01",
      paths: undefined,
      keys: undefined,
      stored: undefined,
    });
  });
});
