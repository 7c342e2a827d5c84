/**
 * Recognisers for the agent's log lines. The agent prints both structured event names
 * (agent.start.ready, task.accepted, ...) and plain sentences; the patterns accept either, in any
 * letter case unless stated, and only as whole words where it matters.
 */

const versionTooOldToken = "PROVIDER_VERSION_TOO_OLD";

const requiredVersionPatterns: readonly RegExp[] = [
  /upgrade to\s+v?(\d+\.\d+\.\d+)/i,
  /min_provider_version["']?\s*[:=]\s*["']?v?(\d+\.\d+\.\d+)/i,
  /minimum provider version(?: is)?\s+v?(\d+\.\d+\.\d+)/i,
];

const capacityUnverifiedPattern = /\bCONTEXT_CAPACITY_UNVERIFIED\b/;

export const capacityUnverifiedMessage =
  "无法核实当前模型的运行时上下文容量，供应已被拒绝。请确认模型已加载、推理框架容量查询接口可访问，然后重新启动供应。";

const lifecycleTransition = /\bagent\.lifecycle\.transition\b/i;

const readyPatterns: readonly RegExp[] = [/\bagent status:\s*ready\b/i, /\bagent\.start\.ready\b/i];
const transitionToReady = /["']to["']?\s*:\s*["']ready["']/i;

const disconnectPatterns: readonly RegExp[] = [
  /\bagent\.stop\.(start|completed)\b/i,
  /\bagent\.capability_check\.failed\b/i,
  /\brelay\.disconnect\b/i,
  /relay_connection_lost/i,
  /relay\.connection\.state\b.*["']to["']?\s*:\s*["']reconnecting["']/is,
  /relay\.reconnect\.scheduled/i,
  /relay\.keepalive\.timeout/i,
  /relay\.socket\.closed/i,
  /relay\.connect\.failed/i,
  /relay websocket error/i,
  /relay disconnected/i,
  /AGENT_DISCONNECTED/i,
  /\bstatus['"]?\s*:\s*['"]?offline\b/i,
];
const transitionToWindingDown = /["']to["']?\s*:\s*["'](?:degraded|stopping|stopped)["']/i;

export function formatVersionTooOldMessage(version?: string): string {
  return version === undefined
    ? "当前版本过低，请升级后再连接。"
    : `当前版本过低，请升级到 ${version} 以上再连接。`;
}

/** The minimum version a rejection names, from the first of the known phrasings that matches. */
export function extractRequiredVersion(line: string): string | undefined {
  for (const pattern of requiredVersionPatterns) {
    const match = pattern.exec(line);
    if (match !== null) return match[1];
  }
  return undefined;
}

export function detectVersionTooOld(line: string): string | undefined {
  if (!line.includes(versionTooOldToken)) return undefined;
  return formatVersionTooOldMessage(extractRequiredVersion(line));
}

export function detectCapacityUnverified(line: string): string | undefined {
  return capacityUnverifiedPattern.test(line) ? capacityUnverifiedMessage : undefined;
}

export function isReadyLine(line: string): boolean {
  return (
    readyPatterns.some((pattern) => pattern.test(line)) ||
    (lifecycleTransition.test(line) && transitionToReady.test(line))
  );
}

export function isDisconnectLine(line: string): boolean {
  return (
    disconnectPatterns.some((pattern) => pattern.test(line)) ||
    (lifecycleTransition.test(line) && transitionToWindingDown.test(line))
  );
}

/**
 * A number member of the JSON object embedded in a log line: the text from the first "{" to the
 * last "}". Anything that does not parse, or is no finite number, gives undefined.
 */
export function readJsonNumberField(line: string, key: string): number | undefined {
  const start = line.indexOf("{");
  const end = line.lastIndexOf("}");
  if (start < 0 || end <= start) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(line.slice(start, end + 1));
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || !Object.hasOwn(parsed, key)) {
    return undefined;
  }
  const value: unknown = Reflect.get(parsed, key);
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export type TaskLine =
  { kind: "taskStarted"; activeCount?: number } | { kind: "taskSettled"; remainingCount?: number };

const taskAccepted = /\btask\.accepted\b/i;
const leaseRequestStarted = /\[lease:[^\]]+\]\s+request started\b/i;
const taskSettled = /\btask\.settled\b/i;
const leaseRequestSettled = /\[lease:[^\]]+\]\s+state -> .*\(request settled:/is;

function withCount<Key extends string>(key: Key, count: number | undefined) {
  return (count === undefined ? {} : { [key]: count }) as Partial<Record<Key, number>>;
}

/** Whether the line opens or closes a task, with the agent's own count when it gives one. */
export function classifyTaskLine(line: string): TaskLine | undefined {
  if (taskAccepted.test(line)) {
    return {
      kind: "taskStarted",
      ...withCount("activeCount", readJsonNumberField(line, "activeCount")),
    };
  }
  if (leaseRequestStarted.test(line)) return { kind: "taskStarted" };
  if (taskSettled.test(line)) {
    return {
      kind: "taskSettled",
      ...withCount("remainingCount", readJsonNumberField(line, "remainingActive")),
    };
  }
  if (leaseRequestSettled.test(line)) return { kind: "taskSettled" };
  return undefined;
}
