import type {
  LendingRulesDocument,
  ScheduleWindow,
  Weekday,
} from "../../../bridge/lending-records";

/** The editor's changes to the rules document: each hands back a new document. */

export const weekdayLabels: Readonly<Record<Weekday, string>> = {
  monday: "周一",
  tuesday: "周二",
  wednesday: "周三",
  thursday: "周四",
  friday: "周五",
  saturday: "周六",
  sunday: "周日",
};

const wallClockTime = /^(?:[01]\d|2[0-3]):[0-5]\d$/;

export function isWallClockTime(text: string): boolean {
  return wallClockTime.test(text);
}

/**
 * How a window runs, when that needs saying: an end at or before its start carries it into the
 * next day, and an end equal to its start makes it the whole day.
 */
export function windowSpanNote({ start, end }: ScheduleWindow): string {
  if (!isWallClockTime(start) || !isWallClockTime(end)) return "";
  if (start === end) return "全天";
  return end < start ? "跨越午夜，到次日结束" : "";
}

export const newWindow: ScheduleWindow = { day: "monday", start: "09:00", end: "17:00" };

export function withWindowAdded(rules: LendingRulesDocument): LendingRulesDocument {
  // A new window follows the last one's day, which is how a week is usually filled in.
  const last = rules.schedule.windows.at(-1);
  const window = last === undefined ? newWindow : { ...newWindow, day: nextDay(last.day) };
  return {
    ...rules,
    schedule: { ...rules.schedule, windows: [...rules.schedule.windows, window] },
  };
}

const dayOrder: readonly Weekday[] = [
  "monday",
  "tuesday",
  "wednesday",
  "thursday",
  "friday",
  "saturday",
  "sunday",
];

function nextDay(day: Weekday): Weekday {
  return dayOrder[(dayOrder.indexOf(day) + 1) % dayOrder.length] ?? "monday";
}

export function withWindowChanged(
  rules: LendingRulesDocument,
  index: number,
  change: Partial<ScheduleWindow>,
): LendingRulesDocument {
  const windows = rules.schedule.windows.map((window, at) =>
    at === index ? { ...window, ...change } : window,
  );
  return { ...rules, schedule: { ...rules.schedule, windows } };
}

export function withWindowRemoved(
  rules: LendingRulesDocument,
  index: number,
): LendingRulesDocument {
  const windows = rules.schedule.windows.filter((_, at) => at !== index);
  return { ...rules, schedule: { ...rules.schedule, windows } };
}

/**
 * The name as it is compared: Windows matches executables case-blind with ".exe" optional, so
 * "Game", "game.exe" and "GAME.EXE" are one program there.
 */
export function programKey(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/\.exe$/, "");
}

/** Adds a program name, trimmed; a blank name or one already listed changes nothing. */
export function withProgramAdded(rules: LendingRulesDocument, name: string): LendingRulesDocument {
  const trimmed = name.trim();
  if (trimmed === "") return rules;
  const key = programKey(trimmed);
  if (rules.programs.names.some((listed) => programKey(listed) === key)) return rules;
  return { ...rules, programs: { ...rules.programs, names: [...rules.programs.names, trimmed] } };
}

export function withProgramRemoved(
  rules: LendingRulesDocument,
  index: number,
): LendingRulesDocument {
  const names = rules.programs.names.filter((_, at) => at !== index);
  return { ...rules, programs: { ...rules.programs, names } };
}

/**
 * A number field's text as the document's integer. Anything else is kept as NaN, which the
 * field marks invalid and the native side refuses with its own text.
 */
export function integerOf(text: string): number {
  return /^\d+$/.test(text.trim()) ? Number(text.trim()) : Number.NaN;
}

/** Equal rules apart from pause-now, which its own buttons set, never the save. */
export function sameRules(a: LendingRulesDocument, b: LendingRulesDocument): boolean {
  const { pause: _a, ...left } = a;
  const { pause: _b, ...right } = b;
  return JSON.stringify(left) === JSON.stringify(right);
}
