// @vitest-environment jsdom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ProfileKeys, ProviderDefaultPaths, ProviderProfileLoad } from "../../bridge/records";
import { createDefaultProfile, profileStorageKey } from "../../profile/provider-profile";
import { useProfileState } from "./useProfileState";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

interface Pending<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function pending<T>(): Pending<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((onResolve, onReject) => {
    resolve = onResolve;
    reject = onReject;
  });
  return { promise, resolve, reject };
}

const nativePaths: ProviderDefaultPaths = {
  statePath: "/home/ana/.config/com.brindle.vediz/provider-agent-state.json",
  supervisorControlPath: "/home/ana/.config/com.brindle.vediz/provider-agent-control.json",
};

/**
 * The native side of the start-up sequence, answering when the test says so: each of the three
 * start-up calls waits for its own answer, and the protected store records what it is given.
 */
function scriptedBridge() {
  const nodeName = pending<string>();
  const paths = pending<ProviderDefaultPaths>();
  const keys = pending<ProfileKeys>();
  const stored = pending<ProviderProfileLoad>();
  const calls: string[] = [];
  const savedKeys: ProfileKeys[] = [];
  const savedProfiles: Record<string, unknown>[] = [];
  const bridge = {
    getDefaultNodeName: () => (calls.push("getDefaultNodeName"), nodeName.promise),
    getDefaultProviderPaths: () => (calls.push("getDefaultProviderPaths"), paths.promise),
    loadProfileKeys: () => (calls.push("loadProfileKeys"), keys.promise),
    loadProviderProfile: () => (calls.push("loadProviderProfile"), stored.promise),
    saveProfileKeys: async (saved: ProfileKeys) => void savedKeys.push(saved),
    saveProviderProfile: async (saved: Record<string, unknown>) => {
      savedProfiles.push(saved);
      return { profile: saved, managed: null };
    },
  };
  return {
    bridge,
    calls,
    savedKeys,
    savedProfiles,
    /**
     * Answers all four calls: a value, or an Error for a failed call. The native profile's call
     * fails unless given, as with a native side that keeps no profile.
     */
    async answer(answers: {
      nodeName: string | Error;
      paths: ProviderDefaultPaths | Error;
      keys: ProfileKeys | Error;
      stored?: ProviderProfileLoad | Error;
    }) {
      const settle = <T,>(call: Pending<T>, value: T | Error) =>
        value instanceof Error ? call.reject(value) : call.resolve(value);
      await act(async () => {
        settle(nodeName, answers.nodeName);
        settle(paths, answers.paths);
        settle(keys, answers.keys);
        settle(stored, answers.stored ?? new Error("unknown command `provider_profile_load`"));
      });
    },
  };
}

const noKeys: ProfileKeys = { apiKey: "", runtimeApiKey: "" };
const storedKeys: ProfileKeys = { apiKey: "vdz-protected", runtimeApiKey: "rt-protected" };

function storeEntry(record: Record<string, unknown>) {
  localStorage.setItem(profileStorageKey, JSON.stringify(record));
}

const storedEntry = () => {
  const text = localStorage.getItem(profileStorageKey);
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};

describe("the profile start-up sequence", () => {
  it("asks for the four native items at once, once", () => {
    const script = scriptedBridge();
    renderHook(() => useProfileState(script.bridge));
    expect(script.calls).toEqual([
      "getDefaultNodeName",
      "getDefaultProviderPaths",
      "loadProfileKeys",
      "loadProviderProfile",
    ]);
  });

  it("moves a profile of an earlier version to the native side, still writing the entry", async () => {
    storeEntry({ ...createDefaultProfile("my-node", nativePaths), modelCode: "gemma4:26b" });
    const script = scriptedBridge();
    renderHook(() => useProfileState(script.bridge));
    await script.answer({
      nodeName: "desk-01",
      paths: nativePaths,
      keys: storedKeys,
      stored: { profile: null, managed: null },
    });
    expect(script.savedProfiles).toHaveLength(1);
    expect(script.savedProfiles[0]).toMatchObject({
      nodeName: "my-node",
      modelCode: "gemma4:26b",
      apiKey: "",
      runtimeApiKey: "",
    });
    expect(storedEntry()).toMatchObject({ modelCode: "gemma4:26b", apiKey: "" });
  });

  it("shows the native side's profile and its managed file over the page's own copy", async () => {
    storeEntry({ ...createDefaultProfile("old-copy", nativePaths) });
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    const managed = { file: "/etc/vediz/provider-profile.json", fields: ["nodeName"] };
    await script.answer({
      nodeName: "desk-01",
      paths: nativePaths,
      keys: storedKeys,
      stored: { profile: { ...createDefaultProfile("rack-7", nativePaths), apiKey: "" }, managed },
    });
    expect(result.current[0].profile).toMatchObject({ nodeName: "rack-7", ...storedKeys });
    expect(result.current[0].managed).toEqual(managed);
    // Whatever the merge stores again is the native side's record, never the page's old copy.
    for (const saved of script.savedProfiles) expect(saved).toMatchObject({ nodeName: "rack-7" });

    const edited = { ...result.current[0].profile, logLevel: "debug" };
    act(() => result.current[1](edited));
    expect(script.savedProfiles.at(-1)).toEqual({ ...edited, apiKey: "", runtimeApiKey: "" });
    expect(result.current[0].managed).toEqual(managed);
  });

  it("keeps a change made before the merge from the native side until its profile is read", async () => {
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    act(() => result.current[1]({ ...result.current[0].profile, modelCode: "edited:7b" }));
    expect(script.savedProfiles).toEqual([]);
  });

  it("completes a default profile but leaves it unstored", async () => {
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    expect(result.current[0].profile.nodeName).toBe("local-provider-node");
    expect(result.current[0].fromStorage).toBe(false);

    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: noKeys });
    expect(result.current[0].profile).toMatchObject({ nodeName: "desk-01", ...nativePaths });
    expect(storedEntry()).toBeNull();
    expect(script.savedKeys).toEqual([]);
  });

  it("takes the protected keys into a profile without them, keeping them out of the entry", async () => {
    storeEntry({ ...createDefaultProfile("my-node", nativePaths) });
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: storedKeys });

    expect(result.current[0].profile).toMatchObject({ nodeName: "my-node", ...storedKeys });
    expect(storedEntry()).toMatchObject({ apiKey: "", runtimeApiKey: "" });
    expect(script.savedKeys).toEqual([storedKeys]);
  });

  it("gives a stored placeholder node name the machine's and stores it again", async () => {
    storeEntry({ nodeName: "local-provider-node", statePath: ".data/provider-agent-state.json" });
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: noKeys });

    expect(result.current[0].profile).toMatchObject({ nodeName: "desk-01", ...nativePaths });
    expect(storedEntry()).toMatchObject({ nodeName: "desk-01", ...nativePaths });
  });

  it("keeps a stored name and path the user chose, and does not store again", async () => {
    storeEntry({
      nodeName: "my-node",
      statePath: "D:/mine.json",
      supervisorControlPath: "D:/c.json",
    });
    const before = localStorage.getItem(profileStorageKey);
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: noKeys });

    expect(result.current[0].profile).toMatchObject({
      nodeName: "my-node",
      statePath: "D:/mine.json",
      supervisorControlPath: "D:/c.json",
    });
    expect(localStorage.getItem(profileStorageKey)).toBe(before);
    expect(script.savedKeys).toEqual([]);
  });

  it("moves keys stored in plain text into the protected store", async () => {
    storeEntry({
      nodeName: "my-node",
      apiFormat: "vllm",
      apiKey: "vdz-plain",
      runtimeApiKey: "rt-plain",
    });
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    expect(result.current[0].keysToMigrate).toBe(true);
    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: noKeys });

    expect(result.current[0].keysToMigrate).toBe(false);
    expect(storedEntry()).toMatchObject({ apiKey: "", runtimeApiKey: "" });
    expect(script.savedKeys).toEqual([{ apiKey: "vdz-plain", runtimeApiKey: "rt-plain" }]);
  });

  it("skips a failed item and merges the others", async () => {
    storeEntry({ nodeName: "local-provider-node" });
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    await script.answer({
      nodeName: new Error("no hostname"),
      paths: nativePaths,
      keys: new Error("cannot decrypt"),
    });

    expect(result.current[0].profile).toMatchObject({
      nodeName: "local-provider-node",
      apiKey: "",
      ...nativePaths,
    });
    expect(storedEntry()).toMatchObject(nativePaths);
  });

  it("holds the keys back from a change made before the merge, then stores them with it", async () => {
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    const edited = { ...result.current[0].profile, modelCode: "edited:7b" };
    act(() => result.current[1](edited));

    expect(result.current[0]).toMatchObject({ profile: edited, fromStorage: true });
    expect(storedEntry()).toMatchObject({ modelCode: "edited:7b" });
    expect(script.savedKeys).toEqual([]);

    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: storedKeys });
    // The merge applies to the edited profile and completes the held-back key save.
    expect(result.current[0].profile).toMatchObject({
      modelCode: "edited:7b",
      nodeName: "desk-01",
      ...storedKeys,
    });
    expect(storedEntry()).toMatchObject({
      modelCode: "edited:7b",
      nodeName: "desk-01",
      apiKey: "",
    });
    expect(script.savedKeys).toEqual([storedKeys]);
  });

  it("stores every change after the merge at once, keys included", async () => {
    const script = scriptedBridge();
    const { result } = renderHook(() => useProfileState(script.bridge));
    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: noKeys });
    const edited = { ...result.current[0].profile, apiKey: "vdz-typed" };
    act(() => result.current[1](edited));

    expect(result.current[0]).toMatchObject({ profile: edited, fromStorage: true });
    expect(storedEntry()).toMatchObject({ nodeName: "desk-01", apiKey: "" });
    expect(script.savedKeys).toEqual([{ apiKey: "vdz-typed", runtimeApiKey: "" }]);
  });

  it("drops the answers when the root has gone away", async () => {
    storeEntry({ nodeName: "local-provider-node" });
    const before = localStorage.getItem(profileStorageKey);
    const script = scriptedBridge();
    const { unmount } = renderHook(() => useProfileState(script.bridge));
    unmount();
    await script.answer({ nodeName: "desk-01", paths: nativePaths, keys: storedKeys });
    await waitFor(() => expect(localStorage.getItem(profileStorageKey)).toBe(before));
    expect(script.savedKeys).toEqual([]);
  });
});
