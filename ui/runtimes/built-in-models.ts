import { resolveRuntime } from "./runtime-table";

/** Platform model codes the page knows without asking the platform, in display order. */
export const builtInModelCodes: readonly string[] = [
  "qwen3.8:27b",
  "qwen3.5:9b",
  "qwen3.6:35b",
  "gemma4:26b",
];

export const defaultModelCode = "qwen3.8:27b";

interface BuiltInModelIds {
  /** Used by every runtime except oMLX. */
  huggingface: string;
  omlx: string;
}

const builtInModelIds: ReadonlyMap<string, BuiltInModelIds> = new Map([
  ["qwen3.8:27b", { huggingface: "Qwen/Qwen3.8-27B", omlx: "mlx-community/Qwen3.8-27B-4bit" }],
  ["qwen3.5:9b", { huggingface: "Qwen/Qwen3.5-9B", omlx: "mlx-community/Qwen3.5-9B-MLX-8bit" }],
  [
    "qwen3.6:35b",
    { huggingface: "Qwen/Qwen3.6-35B-A3B", omlx: "mlx-community/Qwen3.6-35B-A3B-8bit" },
  ],
  [
    "gemma4:26b",
    { huggingface: "google/gemma-4-26B-A4B-it", omlx: "mlx-community/gemma-4-26b-a4b-it-8bit" },
  ],
]);

/**
 * The runtime's model id for a built-in code, or undefined for any other code. The runtime text
 * is resolved only for built-in codes, so an unknown runtime raises only there.
 */
export function builtInRuntimeModelId(
  modelCode: string,
  runtime: string | null | undefined,
): string | undefined {
  const ids = builtInModelIds.get(modelCode.trim());
  if (ids === undefined) return undefined;
  return resolveRuntime(runtime) === "omlx" ? ids.omlx : ids.huggingface;
}
