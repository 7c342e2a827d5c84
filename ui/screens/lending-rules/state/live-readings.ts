import type {
  GpuReading,
  LendingReasonCode,
  LendingRulesDocument,
  LendingSnapshot,
} from "../../../bridge/lending-records";

/** The rules as the live panel lists them, each with the reason codes by which it holds lending. */
export const ruleRows = [
  { rule: "schedule", label: "出借时段", codes: ["schedule_empty", "schedule_outside"] },
  { rule: "idle", label: "仅在空闲时出借", codes: ["idle_input"] },
  { rule: "programs", label: "指定程序运行时不出借", codes: ["programs"] },
  { rule: "fullScreen", label: "全屏程序运行时不出借", codes: ["full_screen"] },
  { rule: "battery", label: "使用电池时不出借", codes: ["battery"] },
  { rule: "gpu", label: "显卡温度和功耗上限", codes: ["gpu"] },
  { rule: "pause", label: "暂停出借", codes: ["pause_now"] },
] as const satisfies readonly { rule: string; label: string; codes: LendingReasonCode[] }[];

export type RuleName = (typeof ruleRows)[number]["rule"];

export type RuleVerdict =
  | { kind: "off" }
  | { kind: "allows" }
  | { kind: "holds"; texts: string[] }
  /** On, but the engine weighs the rules only while lending is wanted. */
  | { kind: "waiting" }
  | { kind: "unknown" };

function ruleIsOn(rule: RuleName, rules: LendingRulesDocument, now: Date): boolean {
  switch (rule) {
    case "schedule":
      return rules.schedule.enabled;
    case "idle":
      return rules.idle.enabled;
    case "programs":
      return rules.programs.enabled;
    case "fullScreen":
      return rules.programs.enabled && rules.programs.notWhileFullScreen;
    case "battery":
      return rules.battery.enabled;
    case "gpu":
      return rules.gpu.enabled;
    case "pause":
      return pauseHolds(rules, now);
  }
}

/** Whether a pause-now stands: until resumed, or until a moment still ahead. */
export function pauseHolds(rules: LendingRulesDocument, now: Date): boolean {
  const { pause } = rules;
  if (pause.mode === "indefinite") return true;
  if (pause.mode === "none") return false;
  const until = Date.parse(pause.until);
  return Number.isNaN(until) || until > now.getTime();
}

/**
 * Whether a rule lets lending go on now, read from the engine's reasons, which it gives while
 * lending is wanted. Without saved rules (none loaded, or a file that cannot be read) a rule's
 * setting is unknown.
 */
export function ruleVerdict(
  rule: RuleName,
  snapshot: LendingSnapshot,
  saved: LendingRulesDocument | null,
  now: Date = new Date(),
): RuleVerdict {
  const row = ruleRows.find((candidate) => candidate.rule === rule);
  const codes: readonly LendingReasonCode[] = row?.codes ?? [];
  const texts = snapshot.reasons
    .filter((reason) => codes.includes(reason.code))
    .map((reason) => reason.text);
  if (texts.length > 0) return { kind: "holds", texts };
  if (saved === null) return { kind: "unknown" };
  if (!ruleIsOn(rule, saved, now)) return { kind: "off" };
  return snapshot.phase === "not_lending" ? { kind: "waiting" } : { kind: "allows" };
}

function durationText(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  if (seconds < 60) return `${seconds} 秒`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} 分 ${seconds % 60} 秒`;
  return `${Math.floor(minutes / 60)} 小时 ${minutes % 60} 分`;
}

export const unreadable = "无法读取";

const idleSourceNames: Readonly<Record<string, string>> = {
  windows: "Windows",
  x11: "X11",
  mutter: "GNOME Mutter",
  screensaver: "ScreenSaver",
  logind: "logind",
};

export function idleText(idle: LendingSnapshot["readings"]["idle"]): string {
  if (idle === null) return unreadable;
  const source = idleSourceNames[idle.source] ?? idle.source;
  return `已 ${durationText(idle.seconds)}无键鼠操作（来源：${source}）`;
}

export function programsText(programs: string[] | null): string {
  if (programs === null) return unreadable;
  return programs.length === 0 ? "未发现列表中的程序" : programs.join("、");
}

export function fullScreenText(fullScreen: boolean | null): string {
  if (fullScreen === null) return unreadable;
  return fullScreen ? "有程序正在全屏运行" : "没有全屏运行的程序";
}

export function powerText(power: LendingSnapshot["readings"]["power"]): string {
  if (power === null) return unreadable;
  const source = power.onBattery ? "电池供电" : "外接电源";
  return power.batterySaver ? `${source}，省电模式已开启` : source;
}

function formatted(value: number): string {
  return Number.isInteger(value) ? String(value) : value.toFixed(1);
}

/** One GPU's line: its temperature and power, or that it sleeps (and is not woken to be read). */
export function gpuText(gpu: GpuReading): string {
  if (gpu.asleep) return "休眠中";
  const temperature =
    gpu.temperatureCelsius === null ? "—" : `${formatted(gpu.temperatureCelsius)} °C`;
  const power = gpu.powerPercent === null ? "—" : `${formatted(gpu.powerPercent)} %`;
  return `温度 ${temperature} · 功耗 ${power}`;
}

export const phaseLabels: Readonly<Record<LendingSnapshot["phase"], string>> = {
  not_lending: "未出借",
  lending: "出借中",
  paused: "已暂停出借",
};
