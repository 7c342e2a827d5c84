/** What the keyboard rules need to know of an option. */
export interface NavigableOption {
  disabled: boolean;
}

/**
 * The next enabled index from `from` in the direction of `step`, wrapping around at both ends;
 * −1 when no option is enabled. From −1 with step +1 the first index tried is 0, and from 0 with
 * step −1 it is the last one.
 */
export function nextEnabledIndex(
  options: readonly NavigableOption[],
  from: number,
  step: 1 | -1,
): number {
  const count = options.length;
  if (count === 0) return -1;
  let index = from;
  for (let tried = 0; tried < count; tried += 1) {
    index = (((index + step + count) % count) + count) % count;
    if (options[index]?.disabled === false) return index;
  }
  return -1;
}

/** The first enabled index counted from the start or from the end; −1 when none is enabled. */
export function edgeEnabledIndex(
  options: readonly NavigableOption[],
  edge: "start" | "end",
): number {
  if (edge === "start") return options.findIndex((option) => !option.disabled);
  return options.findLastIndex((option) => !option.disabled);
}
