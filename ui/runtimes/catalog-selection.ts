import { builtInModelCodes, defaultModelCode } from "./built-in-models";
import { cleanIdList, type CatalogModel, type RuntimeModelOption } from "./catalog";
import { resolveRuntime } from "./runtime-table";

/** The profile's code when the catalog offers it, else the default model, else the first offered. */
export function chooseModelCode(
  profileModelCode: string | null | undefined,
  offeredCodes: readonly string[],
): string {
  const offered = cleanIdList(offeredCodes, builtInModelCodes);
  const current = (profileModelCode ?? "").trim();
  if (current !== "" && offered.includes(current)) return current;
  if (offered.includes(defaultModelCode)) return defaultModelCode;
  return offered[0] ?? defaultModelCode;
}

function catalogModelFor(
  modelCode: string,
  catalog: readonly CatalogModel[],
): CatalogModel | undefined {
  return catalog.find((model) => model.modelCode === modelCode);
}

/** What the runtime calls the model when the catalog offers no option list for it. */
export function fallbackRuntimeModelName(
  modelCode: string | null | undefined,
  catalog: readonly CatalogModel[],
  runtime: string | null | undefined,
): string {
  const code = (modelCode ?? "").trim();
  if (code === "") return "";
  const model = catalogModelFor(code, catalog);
  const runtimeId = resolveRuntime(runtime);
  if (model === undefined) return "";
  const firstOption = model.runtimeModelOptions[runtimeId]?.[0];
  if (firstOption !== undefined) return firstOption.modelName;
  const mapped = model.runtimeModelMappings[runtimeId] ?? "";
  if (mapped.trim() !== "") return mapped;
  return model.huggingfaceModelIds[0] ?? "";
}

/** The choices of the runtime-model selector for one model and runtime. */
export function runtimeModelChoices(
  modelCode: string | null | undefined,
  catalog: readonly CatalogModel[],
  runtime: string | null | undefined,
): RuntimeModelOption[] {
  const code = (modelCode ?? "").trim();
  if (code === "") return [];
  const options = catalogModelFor(code, catalog)?.runtimeModelOptions[resolveRuntime(runtime)];
  if (options !== undefined && options.length > 0) return options;
  const fallbackName = fallbackRuntimeModelName(code, catalog, runtime);
  return fallbackName.trim() === "" ? [] : [{ modelName: fallbackName, modelId: fallbackName }];
}

/** The profile's runtime model id while it is still offered, else the first offered id. */
export function selectRuntimeModelId(
  profileRuntimeModelId: string | null | undefined,
  modelCode: string | null | undefined,
  catalog: readonly CatalogModel[],
  runtime: string | null | undefined,
): string {
  const choices = runtimeModelChoices(modelCode, catalog, runtime);
  const current = (profileRuntimeModelId ?? "").trim();
  if (current !== "" && choices.some((choice) => choice.modelId === current)) return current;
  return choices[0]?.modelId ?? "";
}
