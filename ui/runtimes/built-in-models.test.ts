import { describe, expect, it } from "vitest";
import { builtInModelCodes, builtInRuntimeModelId, defaultModelCode } from "./built-in-models";
import { unsupportedRuntimeMessage } from "./runtime-table";

describe("built-in models", () => {
  it("lists the codes in order, the default first", () => {
    expect(builtInModelCodes).toEqual(["qwen3.8:27b", "qwen3.5:9b", "qwen3.6:35b", "gemma4:26b"]);
    expect(defaultModelCode).toBe(builtInModelCodes[0]);
  });
});

describe("builtInRuntimeModelId", () => {
  it.each([
    ["qwen3.5:9b", "omlx", "mlx-community/Qwen3.5-9B-MLX-8bit"],
    ["qwen3.5:9b", "vllm", "Qwen/Qwen3.5-9B"],
    [" qwen3.8:27b ", " OMLX ", "mlx-community/Qwen3.8-27B-4bit"],
    ["qwen3.8:27b", "", "Qwen/Qwen3.8-27B"],
    ["qwen3.6:35b", "llama.cpp", "Qwen/Qwen3.6-35B-A3B"],
    ["qwen3.6:35b", "omlx", "mlx-community/Qwen3.6-35B-A3B-8bit"],
    ["gemma4:26b", "lmstudio", "google/gemma-4-26B-A4B-it"],
    ["gemma4:26b", "omlx", "mlx-community/gemma-4-26b-a4b-it-8bit"],
  ])("%j on %j gives %s", (code, runtime, id) => {
    expect(builtInRuntimeModelId(code, runtime)).toBe(id);
  });

  it.each([
    ["llama3:8b", "vllm"],
    ["llama3:8b", "ollama"],
    ["QWEN3.5:9B", "vllm"],
  ])("gives nothing for the code %j whatever the runtime (%j)", (code, runtime) => {
    expect(builtInRuntimeModelId(code, runtime)).toBeUndefined();
  });

  it("raises for a built-in code on an unsupported runtime", () => {
    expect(() => builtInRuntimeModelId("qwen3.5:9b", "ollama")).toThrow(unsupportedRuntimeMessage);
  });
});
