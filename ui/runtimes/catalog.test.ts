import { describe, expect, it } from "vitest";
import {
  buildRuntimeMappings,
  buildRuntimeOptions,
  cleanIdList,
  defaultModelFirst,
  normalizeCatalog,
  readOptionPairs,
  type CatalogModel,
} from "./catalog";
import { runtimeIds } from "./runtime-table";

const option = (id: string, name = id) => ({ modelName: name, modelId: id });

const builtInCatalog = normalizeCatalog([]);

describe("cleanIdList", () => {
  it.each([
    { list: [" a ", "", "b", "a", "  "], fallback: [], expected: ["a", "b"] },
    { list: ["", " "], fallback: ["x", "y"], expected: ["x", "y"] },
    { list: [], fallback: [], expected: [] },
    {
      list: ["qwen3.5:9b", "qwen3.8:27b ", "gemma4:26b"],
      fallback: [],
      expected: ["qwen3.8:27b", "qwen3.5:9b", "gemma4:26b"],
    },
    { list: "not a list", fallback: ["z"], expected: ["z"] },
    { list: [7, null, " c "], fallback: [], expected: ["c"] },
  ])("cleans $list with fallback $fallback", ({ list, fallback, expected }) => {
    expect(cleanIdList(list, fallback)).toEqual(expected);
  });

  it("falls back to the built-in codes by default", () => {
    expect(cleanIdList([])).toEqual(["qwen3.8:27b", "qwen3.5:9b", "qwen3.6:35b", "gemma4:26b"]);
  });
});

describe("defaultModelFirst", () => {
  it("moves every default entry to the front and keeps the rest in order", () => {
    const items = ["b", "qwen3.8:27b", "a", "qwen3.8:27b", "c"].map((code, index) => ({
      code,
      index,
    }));
    expect(defaultModelFirst(items, (item) => item.code).map((item) => item.index)).toEqual([
      1, 3, 0, 2, 4,
    ]);
  });
});

describe("readOptionPairs", () => {
  it.each([
    { value: undefined, expected: [] },
    { value: { vllm: [] }, expected: [] },
    { value: [["Name", " id-1 "]], expected: [option("id-1", "Name")] },
    {
      value: [
        ["first", "dup"],
        ["second", "dup"],
        ["third", "other"],
      ],
      expected: [option("dup", "first"), option("other", "third")],
    },
    { value: [["name", "id", "ignored"]], expected: [option("id", "name")] },
    {
      value: [["only-one"], "text", null, [1, "id"], ["name", 2], [" ", "id"], ["name", " "]],
      expected: [],
    },
  ])("reads $value", ({ value, expected }) => {
    expect(readOptionPairs(value)).toEqual(expected);
  });
});

describe("buildRuntimeMappings", () => {
  it("maps every runtime, oMLX included, to the first id of a code that is not built in", () => {
    expect(
      buildRuntimeMappings("custom:1b", undefined, [" ", "org/Custom-1B", "org/Other"]),
    ).toEqual(Object.fromEntries(runtimeIds.map((id) => [id, "org/Custom-1B"])));
  });

  it("maps only oMLX for a built-in code without ids", () => {
    expect(buildRuntimeMappings("qwen3.5:9b", undefined, [])).toEqual({
      omlx: "mlx-community/Qwen3.5-9B-MLX-8bit",
    });
  });

  it("lets explicit mappings win, normalising keys and values and ignoring the rest", () => {
    const mappings = buildRuntimeMappings(
      "custom:1b",
      {
        "VLLM ": "  org/Served  ",
        ollama: "ignored",
        lmstudio: "   ",
        unsloth: 5,
        " omlx": "mlx/x",
      },
      ["org/Custom-1B"],
    );
    expect(mappings).toEqual({
      vllm: "org/Served",
      lmstudio: "org/Custom-1B",
      unsloth: "org/Custom-1B",
      "llama.cpp": "org/Custom-1B",
      omlx: "mlx/x",
    });
  });

  it("lets a later key of the same runtime replace an earlier one", () => {
    expect(buildRuntimeMappings("x", { vllm: "first", " VLLM": "second" }, [])).toEqual({
      vllm: "second",
    });
  });
});

describe("buildRuntimeOptions", () => {
  it("offers each runtime its mapping, else every id", () => {
    const ids = ["org/A", "org/B"];
    const options = buildRuntimeOptions("custom:1b", undefined, ids, { vllm: "org/B" });
    expect(options.vllm).toEqual([option("org/B")]);
    expect(options.lmstudio).toEqual([option("org/A"), option("org/B")]);
    expect(options.omlx).toEqual([option("org/A")]);
  });

  it("offers the oMLX id of a built-in code when oMLX has no mapping", () => {
    expect(buildRuntimeOptions("qwen3.5:9b", undefined, [], {})).toEqual({
      omlx: [option("mlx-community/Qwen3.5-9B-MLX-8bit")],
    });
  });

  it("offers nothing for a code that is neither built in nor has ids", () => {
    expect(buildRuntimeOptions("custom:1b", undefined, [], { vllm: "org/Mapped" })).toEqual({});
  });

  it("lets an explicit non-empty list replace the derived one", () => {
    const options = buildRuntimeOptions(
      "custom:1b",
      { " LMStudio": [["Pretty", "lm/id"]], vllm: [], ollama: [["x", "y"]] },
      ["org/A"],
      {},
    );
    expect(options.lmstudio).toEqual([option("lm/id", "Pretty")]);
    expect(options.vllm).toEqual([option("org/A")]);
    expect(Object.keys(options).sort()).toEqual([...runtimeIds].sort());
  });
});

describe("normalizeCatalog", () => {
  it("builds the built-in catalog from an empty list, one option per runtime equal to its mapping", () => {
    expect(builtInCatalog.map((model) => model.modelCode)).toEqual([
      "qwen3.8:27b",
      "qwen3.5:9b",
      "qwen3.6:35b",
      "gemma4:26b",
    ]);
    for (const model of builtInCatalog) {
      for (const runtime of runtimeIds) {
        const mapped = model.runtimeModelMappings[runtime];
        expect(mapped).toBeTruthy();
        expect(model.runtimeModelOptions[runtime]).toEqual([option(mapped!)]);
      }
    }
    expect(builtInCatalog[1]).toEqual({
      modelCode: "qwen3.5:9b",
      huggingfaceModelIds: ["Qwen/Qwen3.5-9B"],
      runtimeModelMappings: {
        vllm: "Qwen/Qwen3.5-9B",
        lmstudio: "Qwen/Qwen3.5-9B",
        unsloth: "Qwen/Qwen3.5-9B",
        "llama.cpp": "Qwen/Qwen3.5-9B",
        omlx: "mlx-community/Qwen3.5-9B-MLX-8bit",
      },
      runtimeModelOptions: {
        vllm: [option("Qwen/Qwen3.5-9B")],
        lmstudio: [option("Qwen/Qwen3.5-9B")],
        unsloth: [option("Qwen/Qwen3.5-9B")],
        "llama.cpp": [option("Qwen/Qwen3.5-9B")],
        omlx: [option("mlx-community/Qwen3.5-9B-MLX-8bit")],
      },
    } satisfies CatalogModel);
  });

  it("falls back to the built-in catalog when every code is blank or missing", () => {
    expect(normalizeCatalog([{ modelCode: "  " }, { modelCode: "" }, {}, null, "x"])).toEqual(
      builtInCatalog,
    );
  });

  it("builds the fallback from the codes given, without reordering them", () => {
    const catalog = normalizeCatalog([], ["custom:1b", "qwen3.8:27b"]);
    expect(catalog.map((model) => model.modelCode)).toEqual(["custom:1b", "qwen3.8:27b"]);
    expect(catalog[0]).toEqual({
      modelCode: "custom:1b",
      huggingfaceModelIds: [],
      runtimeModelMappings: {},
      runtimeModelOptions: {},
    });
  });

  it("trims codes, keeps the first of equal codes and shows the default model first", () => {
    const catalog = normalizeCatalog([
      { modelCode: " b ", huggingfaceModelIds: ["org/B"] },
      { modelCode: "a", huggingfaceModelIds: [] },
      { modelCode: "b", huggingfaceModelIds: ["org/Second-B"] },
      { modelCode: "qwen3.8:27b", huggingfaceModelIds: [] },
    ]);
    expect(catalog.map((model) => model.modelCode)).toEqual(["qwen3.8:27b", "b", "a"]);
    expect(catalog[1]?.huggingfaceModelIds).toEqual(["org/B"]);
  });

  it("reads a native catalog entry with explicit mappings and options", () => {
    const [model] = normalizeCatalog([
      {
        modelCode: "custom:1b",
        huggingfaceModelIds: [" org/A ", "org/A", "org/B"],
        runtimeModelMappings: { vllm: "served/a" },
        runtimeModelOptions: {
          lmstudio: [
            ["LM A", "lm/a"],
            ["LM B", "lm/a"],
          ],
        },
      },
    ]);
    expect(model).toEqual({
      modelCode: "custom:1b",
      huggingfaceModelIds: ["org/A", "org/B"],
      runtimeModelMappings: {
        vllm: "served/a",
        lmstudio: "org/A",
        unsloth: "org/A",
        "llama.cpp": "org/A",
        omlx: "org/A",
      },
      runtimeModelOptions: {
        vllm: [option("served/a")],
        lmstudio: [option("lm/a", "LM A")],
        unsloth: [option("org/A")],
        "llama.cpp": [option("org/A")],
        omlx: [option("org/A")],
      },
    });
  });
});
