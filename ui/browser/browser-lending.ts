import {
  defaultLendingRules,
  type LendingPause,
  type LendingPauseDuration,
  type LendingPhase,
  type LendingRulesDocument,
  type LendingRulesLoadResult,
  type LendingSnapshot,
} from "../bridge/lending-records";
import { readLendingRulesDocument } from "../bridge/lending-replies";
import { errorText } from "../bridge/error-text";

export const lendingRulesStorageKey = "brindle.lending.rules.v1";

/** What the stand-in names as the rules "file". */
export const browserLendingRulesFile = `localStorage:${lendingRulesStorageKey}`;

const hourMs = 60 * 60 * 1000;
/** The hour of the morning "until tomorrow morning" resumes at, local time. */
const morningHour = 8;

/** A UTC instant in the rules file's form, "2025-03-30T06:00:00Z". */
export function utcInstantText(moment: Date): string {
  return moment.toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** The pause-now a duration asks for, as the rules file stores it. */
export function pauseFor(duration: LendingPauseDuration, now: Date): LendingPause {
  switch (duration) {
    case "one_hour":
      return { mode: "until", until: utcInstantText(new Date(now.getTime() + hourMs)) };
    case "four_hours":
      return { mode: "until", until: utcInstantText(new Date(now.getTime() + 4 * hourMs)) };
    case "until_morning": {
      // The wall clock of tomorrow, so a daylight-saving change tonight still ends at 08:00.
      const morning = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, morningHour);
      return { mode: "until", until: utcInstantText(morning) };
    }
    case "until_resumed":
      return { mode: "indefinite" };
  }
}

/**
 * The page's local storage, looked up at each use; where the page has none (storage blocked, or
 * no document at all) the rules are kept for the page's life only.
 */
export function pageStorage(): Pick<Storage, "getItem" | "setItem"> {
  const kept = new Map<string, string>();
  const local = (): Storage | undefined => {
    try {
      return globalThis.localStorage;
    } catch {
      return undefined;
    }
  };
  return {
    getItem: (key) => {
      const storage = local();
      return storage === undefined ? (kept.get(key) ?? null) : storage.getItem(key);
    },
    setItem: (key, value) => {
      const storage = local();
      if (storage === undefined) kept.set(key, value);
      else storage.setItem(key, value);
    },
  };
}

type StoredRules = { rules: LendingRulesDocument; error: null } | { rules: null; error: string };

/**
 * The lending rules of a page outside the native window: kept in page storage, with no sources
 * to read and no engine to keep to them. The phase follows start and stop only.
 */
export class BrowserLending {
  readonly #storage: Pick<Storage, "getItem" | "setItem">;
  readonly #now: () => Date;
  readonly #onChange: (snapshot: LendingSnapshot) => void;
  #phase: LendingPhase = "not_lending";

  constructor(
    storage: Pick<Storage, "getItem" | "setItem">,
    onChange: (snapshot: LendingSnapshot) => void,
    now: () => Date = () => new Date(),
  ) {
    this.#storage = storage;
    this.#onChange = onChange;
    this.#now = now;
  }

  #stored(): StoredRules {
    const text = this.#storage.getItem(lendingRulesStorageKey);
    if (text === null) return { rules: defaultLendingRules(), error: null };
    try {
      return { rules: readLendingRulesDocument(JSON.parse(text)), error: null };
    } catch (error) {
      return { rules: null, error: `${browserLendingRulesFile}：${errorText(error)}` };
    }
  }

  #store(rules: LendingRulesDocument): void {
    this.#storage.setItem(lendingRulesStorageKey, JSON.stringify(rules));
  }

  snapshot(): LendingSnapshot {
    return {
      phase: this.#phase,
      reasons: [],
      resumeAt: null,
      nextChange: null,
      rulesError: this.#stored().error,
      unanswered: [],
      warnings: [],
      readings: { idle: null, programs: null, fullScreen: null, power: null, gpus: [] },
    };
  }

  load(): LendingRulesLoadResult {
    return { file: browserLendingRulesFile, ...this.#stored() };
  }

  save(rules: unknown): LendingSnapshot {
    this.#store(readLendingRulesDocument(rules));
    return this.#changed();
  }

  pause(duration: LendingPauseDuration): LendingSnapshot {
    return this.#withPause(pauseFor(duration, this.#now()));
  }

  resume(): LendingSnapshot {
    return this.#withPause({ mode: "none" });
  }

  setPhase(phase: LendingPhase): void {
    if (phase === this.#phase) return;
    this.#phase = phase;
    this.#changed();
  }

  #withPause(pause: LendingPause): LendingSnapshot {
    // Like the native side, a rules file that cannot be read is replaced only by a save.
    const { rules, error } = this.#stored();
    if (rules === null) throw new Error(error);
    this.#store({ ...rules, pause });
    return this.snapshot();
  }

  #changed(): LendingSnapshot {
    const snapshot = this.snapshot();
    this.#onChange(snapshot);
    return snapshot;
  }
}
