/** The local inference runtimes the agent can drive, in the order of the runtime selector. */
export const runtimeIds = ["unsloth", "vllm", "llama.cpp", "omlx", "lmstudio"] as const;

export type RuntimeId = (typeof runtimeIds)[number];

export interface RuntimeDescription {
  label: string;
  defaultBaseUrl: string;
  /** Shown under the runtime fields when present. */
  notice?: string;
}

export const runtimeTable: Readonly<Record<RuntimeId, RuntimeDescription>> = {
  unsloth: {
    label: "Unsloth Desktop",
    defaultBaseUrl: "http://127.0.0.1:8888",
    notice: "使用前请先在 Unsloth Desktop 中加载所选模型。本应用不会主动加载或卸载模型。",
  },
  vllm: { label: "vLLM", defaultBaseUrl: "http://127.0.0.1:8000" },
  "llama.cpp": { label: "llama.cpp", defaultBaseUrl: "http://127.0.0.1:8080" },
  omlx: { label: "oMLX", defaultBaseUrl: "http://127.0.0.1:8000" },
  lmstudio: { label: "LM Studio", defaultBaseUrl: "http://127.0.0.1:1234" },
};

export const defaultRuntimeId: RuntimeId = "unsloth";

export const unsupportedRuntimeMessage = "不支持此推理框架，请联系霁川平台添加更多推理框架。";

export function isKnownRuntime(text: string): text is RuntimeId {
  return (runtimeIds as readonly string[]).includes(text);
}

/** Blank means the default runtime; an identifier outside the table is an error. */
export function resolveRuntime(text?: string | null): RuntimeId {
  const normalized = (text ?? "").trim().toLowerCase();
  if (normalized === "") return defaultRuntimeId;
  if (isKnownRuntime(normalized)) return normalized;
  throw new Error(unsupportedRuntimeMessage);
}

export function defaultRuntimeBaseUrl(text?: string | null): string {
  return runtimeTable[resolveRuntime(text)].defaultBaseUrl;
}
