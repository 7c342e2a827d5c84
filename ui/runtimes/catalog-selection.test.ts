import { describe, expect, it } from "vitest";
import { normalizeCatalog, type CatalogModel } from "./catalog";
import {
  chooseModelCode,
  fallbackRuntimeModelName,
  runtimeModelChoices,
  selectRuntimeModelId,
} from "./catalog-selection";

describe("chooseModelCode", () => {
  it.each([
    { current: " b ", offered: ["a", "b"], expected: "b" },
    { current: "gone", offered: ["a", "qwen3.8:27b"], expected: "qwen3.8:27b" },
    { current: "gone", offered: [" a ", "b"], expected: "a" },
    { current: "", offered: ["a"], expected: "a" },
    { current: undefined, offered: [], expected: "qwen3.8:27b" },
    { current: "gemma4:26b", offered: ["", "  "], expected: "gemma4:26b" },
  ])("keeps $current among $offered as $expected", ({ current, offered, expected }) => {
    expect(chooseModelCode(current, offered)).toBe(expected);
  });
});

// A platform catalog: a built-in code without ids, a model with two options for vLLM, and a
// model whose only hint for vLLM is its mapping.
const catalog: CatalogModel[] = [
  ...normalizeCatalog([
    { modelCode: "qwen3.5:9b", huggingfaceModelIds: [] },
    {
      modelCode: "custom:1b",
      huggingfaceModelIds: ["org/A"],
      runtimeModelOptions: {
        vllm: [
          ["Small", "org/small"],
          ["Large", "org/large"],
        ],
      },
    },
  ]),
  {
    modelCode: "mapped:2b",
    huggingfaceModelIds: ["org/hf-only"],
    runtimeModelMappings: { vllm: "org/mapped" },
    runtimeModelOptions: {},
  },
];

describe("runtime model choices", () => {
  it.each([
    { code: "qwen3.5:9b", runtime: "vllm", choices: [], fallback: "" },
    {
      code: "qwen3.5:9b",
      runtime: "omlx",
      choices: [
        {
          modelName: "mlx-community/Qwen3.5-9B-MLX-8bit",
          modelId: "mlx-community/Qwen3.5-9B-MLX-8bit",
        },
      ],
      fallback: "mlx-community/Qwen3.5-9B-MLX-8bit",
    },
    {
      code: " custom:1b ",
      runtime: "VLLM",
      choices: [
        { modelName: "Small", modelId: "org/small" },
        { modelName: "Large", modelId: "org/large" },
      ],
      fallback: "Small",
    },
    {
      code: "mapped:2b",
      runtime: "vllm",
      choices: [{ modelName: "org/mapped", modelId: "org/mapped" }],
      fallback: "org/mapped",
    },
    {
      code: "mapped:2b",
      runtime: "omlx",
      choices: [{ modelName: "org/hf-only", modelId: "org/hf-only" }],
      fallback: "org/hf-only",
    },
    { code: "unknown", runtime: "vllm", choices: [], fallback: "" },
    { code: "  ", runtime: "vllm", choices: [], fallback: "" },
  ])("$code on $runtime", ({ code, runtime, choices, fallback }) => {
    expect(runtimeModelChoices(code, catalog, runtime)).toEqual(choices);
    expect(fallbackRuntimeModelName(code, catalog, runtime)).toBe(fallback);
  });
});

describe("selectRuntimeModelId", () => {
  it.each([
    { stored: " org/large ", expected: "org/large" },
    { stored: "org/stale", expected: "org/small" },
    { stored: "", expected: "org/small" },
  ])("keeps $stored as $expected", ({ stored, expected }) => {
    expect(selectRuntimeModelId(stored, "custom:1b", catalog, "vllm")).toBe(expected);
  });

  it("gives nothing when the runtime has no choice for the model", () => {
    expect(selectRuntimeModelId("Qwen/Qwen3.5-9B", "qwen3.5:9b", catalog, "vllm")).toBe("");
  });
});
