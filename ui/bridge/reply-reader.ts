/**
 * Readers for the native side's JSON replies: each checks one value's type and hands it back
 * typed, or throws a `ReplyShapeError` naming the member's path and what it held, so a reply the
 * page cannot use is shown with a reason rather than drawn half.
 */

export class ReplyShapeError extends Error {
  override name = "ReplyShapeError";
}

/** A member's path from the reply's root, for example `readings.gpus[0].name`. */
export type MemberPath = string;

export function memberPath(parent: MemberPath, key: string | number): MemberPath {
  if (typeof key === "number") return `${parent}[${key}]`;
  return parent === "" ? key : `${parent}.${key}`;
}

function shown(value: unknown): string {
  if (value === undefined) return "缺失";
  const text = JSON.stringify(value);
  return text.length > 60 ? `${text.slice(0, 57)}...` : text;
}

export class ReplyReader {
  readonly #prefix: string;

  /** `prefix` opens every error text, for example "出借状态回复无效". */
  constructor(prefix: string) {
    this.#prefix = prefix;
  }

  fail(path: MemberPath, expected: string, value: unknown): never {
    const where = path === "" ? "回复" : `\`${path}\``;
    throw new ReplyShapeError(`${this.#prefix}：${where} 应为${expected}，实为 ${shown(value)}`);
  }

  record(value: unknown, path: MemberPath): Record<string, unknown> {
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      this.fail(path, "对象", value);
    }
    return value as Record<string, unknown>;
  }

  text(value: unknown, path: MemberPath): string {
    return typeof value === "string" ? value : this.fail(path, "文本", value);
  }

  flag(value: unknown, path: MemberPath): boolean {
    return typeof value === "boolean" ? value : this.fail(path, " true 或 false", value);
  }

  number(value: unknown, path: MemberPath): number {
    return typeof value === "number" && Number.isFinite(value)
      ? value
      : this.fail(path, "数字", value);
  }

  integer(value: unknown, path: MemberPath, min: number, max: number): number {
    return typeof value === "number" && Number.isInteger(value) && value >= min && value <= max
      ? value
      : this.fail(path, ` ${min} 到 ${max} 之间的整数`, value);
  }

  oneOf<const Choice extends string>(
    value: unknown,
    path: MemberPath,
    choices: readonly Choice[],
  ): Choice {
    return typeof value === "string" && (choices as readonly string[]).includes(value)
      ? (value as Choice)
      : this.fail(path, ` ${choices.join("、")} 之一`, value);
  }

  nullable<T>(value: unknown, path: MemberPath, read: (value: unknown, path: MemberPath) => T) {
    return value === null ? null : read(value, path);
  }

  list<T>(value: unknown, path: MemberPath, read: (item: unknown, path: MemberPath) => T): T[] {
    if (!Array.isArray(value)) this.fail(path, "数组", value);
    return (value as unknown[]).map((item, index) => read(item, memberPath(path, index)));
  }

  /** A member of a record, read by `read` with its path. */
  member<T>(
    record: Record<string, unknown>,
    parent: MemberPath,
    key: string,
    read: (value: unknown, path: MemberPath) => T,
  ): T {
    return read(record[key], memberPath(parent, key));
  }
}
