import { afterEach, describe, expect, it } from "vitest";
import { defaultLendingRules, type LendingSnapshot } from "../bridge/lending-records";
import { everyRuleOn } from "../bridge/testing/lending-fixtures";
import {
  BrowserLending,
  browserLendingRulesFile,
  lendingRulesStorageKey,
  pauseFor,
} from "./browser-lending";

function memoryStorage(entries: Record<string, string> = {}) {
  const kept = new Map(Object.entries(entries));
  return {
    kept,
    getItem: (key: string) => kept.get(key) ?? null,
    setItem: (key: string, value: string) => void kept.set(key, value),
  };
}

describe("pause-now durations", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    {
      duration: "one_hour",
      zone: "UTC",
      now: "2026-12-18T00:10:20Z",
      until: "2026-12-18T01:10:20Z",
    },
    {
      duration: "four_hours",
      zone: "UTC",
      now: "2026-12-18T22:00:00Z",
      until: "2026-12-19T02:00:00Z",
    },
    // 08:00 on tomorrow's wall clock: CET before the night of the change, CEST after it.
    {
      duration: "until_morning",
      zone: "Europe/Berlin",
      now: "2025-03-29T21:30:00Z",
      until: "2025-03-30T06:00:00Z",
    },
    {
      duration: "until_morning",
      zone: "Europe/Berlin",
      now: "2025-03-28T21:30:00Z",
      until: "2025-03-29T07:00:00Z",
    },
    // Just past midnight it is already "tomorrow" of the evening before: the next day's 08:00.
    {
      duration: "until_morning",
      zone: "Asia/Shanghai",
      now: "2026-12-17T16:30:00Z",
      until: "2026-12-19T00:00:00Z",
    },
  ] as const)(
    "$duration from $now in $zone lasts until $until",
    ({ duration, zone, now, until }) => {
      process.env.TZ = zone;
      expect(pauseFor(duration, new Date(now))).toEqual({ mode: "until", until });
    },
  );

  it("until resumed has no end", () => {
    expect(pauseFor("until_resumed", new Date())).toEqual({ mode: "indefinite" });
  });
});

describe("the stand-in's rules", () => {
  const now = () => new Date("2026-12-18T00:10:00Z");

  it("start with every rule off and keep what is saved", () => {
    const storage = memoryStorage();
    const lending = new BrowserLending(storage, () => {}, now);
    expect(lending.load()).toEqual({
      file: browserLendingRulesFile,
      rules: defaultLendingRules(),
      error: null,
    });
    lending.save(everyRuleOn());
    expect(new BrowserLending(storage, () => {}, now).load().rules).toEqual(everyRuleOn());
  });

  it("refuse a document the native side would refuse, with its prefix, and keep the old one", () => {
    const storage = memoryStorage();
    const lending = new BrowserLending(storage, () => {}, now);
    lending.save(everyRuleOn());
    const broken = { ...everyRuleOn(), idle: { enabled: true, minutes: 0 } };
    expect(() => lending.save(broken)).toThrow(
      "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 0",
    );
    expect(lending.load().rules).toEqual(everyRuleOn());
  });

  it("report stored rules that cannot be read, refuse a pause on them, and let a save replace them", () => {
    const storage = memoryStorage({ [lendingRulesStorageKey]: "{not json" });
    const seen: LendingSnapshot[] = [];
    const lending = new BrowserLending(storage, (snapshot) => seen.push(snapshot), now);
    const { rules, error } = lending.load();
    expect(rules).toBeNull();
    expect(error).toMatch(/^localStorage:brindle\.lending\.rules\.v1：/);
    expect(lending.snapshot().rulesError).toBe(error);
    expect(() => lending.pause("one_hour")).toThrow(error!);

    const snapshot = lending.save(everyRuleOn());
    expect(snapshot.rulesError).toBeNull();
    expect(seen.at(-1)?.rulesError).toBeNull();
  });

  it("keep a pause in the stored rules, beside the rest, until it is resumed", () => {
    const storage = memoryStorage();
    const lending = new BrowserLending(storage, () => {}, now);
    lending.save(everyRuleOn());
    lending.pause("one_hour");
    expect(lending.load().rules).toEqual({
      ...everyRuleOn(),
      pause: { mode: "until", until: "2026-12-18T01:10:00Z" },
    });
    lending.resume();
    expect(lending.load().rules).toEqual(everyRuleOn());
  });

  it("answer every source unread and follow start and stop only, reporting each change", () => {
    const seen: string[] = [];
    const lending = new BrowserLending(memoryStorage(), (s) => seen.push(s.phase), now);
    lending.save({ ...everyRuleOn(), pause: { mode: "indefinite" } });
    lending.setPhase("lending");
    lending.setPhase("lending");
    expect(lending.snapshot()).toMatchObject({
      phase: "lending",
      reasons: [],
      readings: { idle: null, programs: null, fullScreen: null, power: null, gpus: [] },
    });
    lending.setPhase("not_lending");
    expect(seen).toEqual(["not_lending", "lending", "not_lending"]);
  });
});
