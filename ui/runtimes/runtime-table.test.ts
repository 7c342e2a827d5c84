import { describe, expect, it } from "vitest";
import {
  defaultRuntimeBaseUrl,
  isKnownRuntime,
  resolveRuntime,
  runtimeIds,
  runtimeTable,
  unsupportedRuntimeMessage,
} from "./runtime-table";

describe("runtime table", () => {
  it("lists the runtimes in selector order with their labels and loopback URLs", () => {
    expect(
      runtimeIds.map((id) => [id, runtimeTable[id].label, runtimeTable[id].defaultBaseUrl]),
    ).toEqual([
      ["unsloth", "Unsloth Desktop", "http://127.0.0.1:8888"],
      ["vllm", "vLLM", "http://127.0.0.1:8000"],
      ["llama.cpp", "llama.cpp", "http://127.0.0.1:8080"],
      ["omlx", "oMLX", "http://127.0.0.1:8000"],
      ["lmstudio", "LM Studio", "http://127.0.0.1:1234"],
    ]);
  });

  it("has a notice for Unsloth Desktop only", () => {
    expect(runtimeIds.filter((id) => runtimeTable[id].notice !== undefined)).toEqual(["unsloth"]);
  });
});

describe("isKnownRuntime", () => {
  it.each([
    ["vllm", true],
    ["llama.cpp", true],
    ["VLLM", false],
    [" vllm", false],
    ["ollama", false],
    ["", false],
  ])("%j gives %s", (text, known) => {
    expect(isKnownRuntime(text)).toBe(known);
  });
});

describe("resolveRuntime", () => {
  it.each([
    [" VLLM ", "vllm"],
    ["LLaMA.CPP", "llama.cpp"],
    ["omlx", "omlx"],
    ["", "unsloth"],
    ["   ", "unsloth"],
    [undefined, "unsloth"],
    [null, "unsloth"],
  ])("%j resolves to %s", (text, runtime) => {
    expect(resolveRuntime(text)).toBe(runtime);
  });

  it.each(["ollama", "llama", "vllm2"])("%j raises the unsupported-runtime message", (text) => {
    expect(() => resolveRuntime(text)).toThrow(new Error(unsupportedRuntimeMessage));
  });
});

describe("defaultRuntimeBaseUrl", () => {
  it.each([
    [undefined, "http://127.0.0.1:8888"],
    ["LMStudio", "http://127.0.0.1:1234"],
    [" omlx", "http://127.0.0.1:8000"],
  ])("%j gives %s", (text, url) => {
    expect(defaultRuntimeBaseUrl(text)).toBe(url);
  });
});
