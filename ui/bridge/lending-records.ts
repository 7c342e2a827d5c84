/**
 * The lending rules' records as the native side writes them: the rules document (the rules
 * file's own format) and the snapshot of the engine that keeps to it.
 */

export const weekdays = [
  "monday",
  "tuesday",
  "wednesday",
  "thursday",
  "friday",
  "saturday",
  "sunday",
] as const;

export type Weekday = (typeof weekdays)[number];

/** A lending window in local wall-clock time; an end at or before the start runs into the next day. */
export interface ScheduleWindow {
  day: Weekday;
  /** "HH:MM" */
  start: string;
  /** "HH:MM" */
  end: string;
}

export type LendingPause =
  { mode: "none" } | { mode: "until"; until: string } | { mode: "indefinite" };

/** The rules file's document, version 1. Every member is required. */
export interface LendingRulesDocument {
  version: 1;
  schedule: { enabled: boolean; windows: ScheduleWindow[] };
  idle: { enabled: boolean; minutes: number };
  programs: { enabled: boolean; names: string[]; notWhileFullScreen: boolean };
  battery: { enabled: boolean };
  gpu: { enabled: boolean; temperatureCelsius: number; powerPercent: number };
  pause: LendingPause;
}

/** The ranges the native side accepts. */
export const lendingRuleLimits = {
  idleMinutes: { min: 1, max: 120 },
  temperatureCelsius: { min: 40, max: 110 },
  powerPercent: { min: 10, max: 100 },
} as const;

/** The rules of an application that has no rules file: every rule off, as before rules existed. */
export function defaultLendingRules(): LendingRulesDocument {
  return {
    version: 1,
    schedule: { enabled: false, windows: [] },
    idle: { enabled: false, minutes: 3 },
    programs: { enabled: false, names: [], notWhileFullScreen: false },
    battery: { enabled: false },
    gpu: { enabled: false, temperatureCelsius: 83, powerPercent: 95 },
    pause: { mode: "none" },
  };
}

/** Reply of "lending_rules_load": a file that cannot be read comes with `rules` null and why. */
export interface LendingRulesLoadResult {
  file: string;
  rules: LendingRulesDocument | null;
  error: string | null;
}

export const lendingReasonCodes = [
  "rules_file",
  "pause_now",
  "schedule_empty",
  "schedule_outside",
  "idle_input",
  "programs",
  "full_screen",
  "battery",
  "gpu",
] as const;

export type LendingReasonCode = (typeof lendingReasonCodes)[number];

export const lendingNoteCodes = [
  "idle_no_source",
  "programs_no_source",
  "full_screen_no_source",
  "battery_no_source",
  "no_gpu",
  "schedule_never_lends",
] as const;

export type LendingNoteCode = (typeof lendingNoteCodes)[number];

/** Why lending is paused; `text` is the native side's own wording. */
export interface LendingReason {
  code: LendingReasonCode;
  text: string;
}

export interface LendingNote {
  code: LendingNoteCode;
  text: string;
}

export type LendingPhase = "not_lending" | "lending" | "paused";

export interface GpuReading {
  id: string;
  name: string;
  temperatureCelsius: number | null;
  powerPercent: number | null;
  asleep: boolean;
}

/** The sources' last answers; null where a source cannot answer here. */
export interface LendingReadings {
  idle: { seconds: number; source: string } | null;
  programs: string[] | null;
  fullScreen: boolean | null;
  power: { onBattery: boolean; batterySaver: boolean } | null;
  gpus: GpuReading[];
}

/** Reply of "lending_snapshot", "lending_rules_save", "lending_pause" and "lending_resume". */
export interface LendingSnapshot {
  phase: LendingPhase;
  reasons: LendingReason[];
  /** UTC instant, when known, at which a pause ends. */
  resumeAt: string | null;
  /** UTC instant at which the schedule or a pause-now next changes. */
  nextChange: string | null;
  rulesError: string | null;
  unanswered: LendingNote[];
  warnings: LendingNote[];
  readings: LendingReadings;
}

/** Argument `duration` of "lending_pause". */
export type LendingPauseDuration = "one_hour" | "four_hours" | "until_morning" | "until_resumed";

/** What "lending_snapshot" reads: the rules page asks for every source. */
export interface LendingSnapshotOptions {
  everySource?: boolean;
}
