import type { ProviderCommandOutput } from "../bridge/records";
import { builtInModelCodes } from "../runtimes/built-in-models";

/** One line of the agent's JSON command output: ok, command, data, in that order. */
export function browserCommandLine(command: string, data: unknown): string {
  return `${JSON.stringify({ ok: true, command, data })}\n`;
}

function succeeded(stdout: string): ProviderCommandOutput {
  return { exitCode: 0, stdout, stderr: "" };
}

/** Canned answers for the one-shot agent commands the page might run without a native side. */
export function browserCommandOutput(args: readonly string[]): ProviderCommandOutput {
  const head = args.slice(0, 2).join(" ");
  if (head === "models --json" || args[0] === "models") {
    const models = builtInModelCodes.map((code) => ({ modelCode: code, ollamaModelName: code }));
    return succeeded(browserCommandLine("models", { models }));
  }
  if (head === "preflight start") {
    return succeeded(
      browserCommandLine("preflight start", { ok: true, modelCode: args[3] ?? "unknown" }),
    );
  }
  return { exitCode: 1, stdout: "", stderr: "unsupported browser bridge command" };
}
