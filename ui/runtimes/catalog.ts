import { builtInModelCodes, builtInRuntimeModelId, defaultModelCode } from "./built-in-models";
import { trimmedText } from "../text/trimmed-text";
import { isKnownRuntime, type RuntimeId } from "./runtime-table";

/** One choice of the runtime-model selector. */
export interface RuntimeModelOption {
  modelName: string;
  modelId: string;
}

export type RuntimeModelMappings = Partial<Record<RuntimeId, string>>;
export type RuntimeModelOptions = Partial<Record<RuntimeId, RuntimeModelOption[]>>;

/** A catalog item as the screens use it: codes unique, ids clean, runtimes from the table only. */
export interface CatalogModel {
  modelCode: string;
  huggingfaceModelIds: string[];
  runtimeModelMappings: RuntimeModelMappings;
  runtimeModelOptions: RuntimeModelOptions;
}

// The runtimes that load models by their Hugging Face id; oMLX has ids of its own.
const huggingfaceRuntimes: readonly RuntimeId[] = ["vllm", "lmstudio", "unsloth", "llama.cpp"];

function asRecord(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function runtimeOfKey(key: string): RuntimeId | undefined {
  const normalized = key.trim().toLowerCase();
  return isKnownRuntime(normalized) ? normalized : undefined;
}

/** Stable reorder that puts the default model in front. */
export function defaultModelFirst<T>(list: readonly T[], keyOf: (item: T) => string): T[] {
  return [
    ...list.filter((item) => keyOf(item) === defaultModelCode),
    ...list.filter((item) => keyOf(item) !== defaultModelCode),
  ];
}

/** Trimmed, non-blank, distinct entries; the fallback when nothing is left; default model first. */
export function cleanIdList(
  list: unknown,
  fallback: readonly string[] = builtInModelCodes,
): string[] {
  const entries = Array.isArray(list) ? list : [];
  const cleaned = [...new Set(entries.map(trimmedText).filter((entry) => entry !== ""))];
  return defaultModelFirst(cleaned.length > 0 ? cleaned : [...fallback], (entry) => entry);
}

/** Name/id pairs from a raw list; malformed pairs and repeated ids are dropped. */
export function readOptionPairs(value: unknown): RuntimeModelOption[] {
  if (!Array.isArray(value)) return [];
  const options: RuntimeModelOption[] = [];
  const takenIds = new Set<string>();
  for (const element of value) {
    if (!Array.isArray(element) || element.length < 2) continue;
    const modelName = trimmedText(element[0]);
    const modelId = trimmedText(element[1]);
    if (modelName === "" || modelId === "" || takenIds.has(modelId)) continue;
    takenIds.add(modelId);
    options.push({ modelName, modelId });
  }
  return options;
}

export function buildRuntimeMappings(
  modelCode: string,
  rawMappings: unknown,
  huggingfaceIds: unknown,
): RuntimeModelMappings {
  const firstId = cleanIdList(huggingfaceIds, [])[0];
  const omlxId = builtInRuntimeModelId(modelCode, "omlx");
  const mappings: RuntimeModelMappings = {};
  if (firstId !== undefined) {
    for (const runtime of huggingfaceRuntimes) mappings[runtime] = firstId;
  }
  const omlxMapping = omlxId ?? firstId;
  if (omlxMapping !== undefined) mappings.omlx = omlxMapping;

  for (const [key, value] of Object.entries(asRecord(rawMappings))) {
    const runtime = runtimeOfKey(key);
    const modelId = trimmedText(value);
    if (runtime !== undefined && modelId !== "") mappings[runtime] = modelId;
  }
  return mappings;
}

export function buildRuntimeOptions(
  modelCode: string,
  rawOptions: unknown,
  huggingfaceIds: unknown,
  mappings: RuntimeModelMappings,
): RuntimeModelOptions {
  const idOptions = cleanIdList(huggingfaceIds, []).map((id) => ({ modelName: id, modelId: id }));
  const omlxId = builtInRuntimeModelId(modelCode, "omlx");
  const mappingOption = (runtime: RuntimeId): RuntimeModelOption[] | undefined => {
    const mapped = (mappings[runtime] ?? "").trim();
    return mapped === "" ? undefined : [{ modelName: mapped, modelId: mapped }];
  };

  const options: RuntimeModelOptions = {};
  const firstIdOption = idOptions[0];
  if (firstIdOption !== undefined) {
    for (const runtime of huggingfaceRuntimes) {
      options[runtime] = mappingOption(runtime) ?? idOptions;
    }
  }
  const omlxDefault = omlxId !== undefined ? { modelName: omlxId, modelId: omlxId } : firstIdOption;
  if (omlxDefault !== undefined) options.omlx = mappingOption("omlx") ?? [omlxDefault];

  for (const [key, value] of Object.entries(asRecord(rawOptions))) {
    const runtime = runtimeOfKey(key);
    const pairs = readOptionPairs(value);
    if (runtime !== undefined && pairs.length > 0) options[runtime] = pairs;
  }
  return options;
}

function catalogModelOf(modelCode: string, raw: Record<string, unknown>): CatalogModel {
  const runtimeModelMappings = buildRuntimeMappings(
    modelCode,
    raw.runtimeModelMappings,
    raw.huggingfaceModelIds,
  );
  return {
    modelCode,
    huggingfaceModelIds: cleanIdList(raw.huggingfaceModelIds, []),
    runtimeModelMappings,
    runtimeModelOptions: buildRuntimeOptions(
      modelCode,
      raw.runtimeModelOptions,
      raw.huggingfaceModelIds,
      runtimeModelMappings,
    ),
  };
}

/**
 * The catalog the screens offer. Items come from the platform and are cleaned once more here;
 * when nothing usable is left, the fallback codes make a catalog of their own.
 */
export function normalizeCatalog(
  items: readonly unknown[],
  fallbackCodes: readonly string[] = builtInModelCodes,
): CatalogModel[] {
  const models: CatalogModel[] = [];
  const seenCodes = new Set<string>();
  for (const item of items) {
    const raw = asRecord(item);
    const modelCode = trimmedText(raw.modelCode);
    if (modelCode === "" || seenCodes.has(modelCode)) continue;
    seenCodes.add(modelCode);
    models.push(catalogModelOf(modelCode, raw));
  }
  if (models.length > 0) return defaultModelFirst(models, (model) => model.modelCode);

  return fallbackCodes.map((modelCode) => {
    const huggingfaceId = builtInRuntimeModelId(modelCode, "vllm");
    return catalogModelOf(modelCode, {
      huggingfaceModelIds: huggingfaceId === undefined ? [] : [huggingfaceId],
    });
  });
}
