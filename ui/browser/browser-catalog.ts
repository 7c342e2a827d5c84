import type { CatalogEntry } from "../bridge/records";
import { builtInModelCodes, builtInRuntimeModelId } from "../runtimes/built-in-models";
import type { RuntimeId } from "../runtimes/runtime-table";

const browserCatalogRuntimes: readonly RuntimeId[] = [
  "lmstudio",
  "vllm",
  "llama.cpp",
  "unsloth",
  "omlx",
];

function browserCatalogEntry(modelCode: string): CatalogEntry {
  const huggingfaceId = builtInRuntimeModelId(modelCode, "vllm");
  const runtimeModelMappings: Record<string, string> = {};
  const runtimeModelOptions: Record<string, [string, string][]> = {};
  for (const runtime of browserCatalogRuntimes) {
    const modelId = builtInRuntimeModelId(modelCode, runtime);
    runtimeModelMappings[runtime] = modelId ?? "";
    runtimeModelOptions[runtime] = [[modelId ?? modelCode, modelId ?? modelCode]];
  }
  return {
    modelCode,
    huggingfaceModelIds: huggingfaceId === undefined ? [] : [huggingfaceId],
    runtimeModelMappings,
    runtimeModelOptions,
  };
}

/** The stand-alone page's catalog, in the native catalog's shape, built from the built-in tables. */
export const BrowserCatalog: readonly CatalogEntry[] = builtInModelCodes.map(browserCatalogEntry);
