export type NumericSettingName = "maxP2pConnections" | "maxTotalConcurrency";

export interface NumericSettingLimits {
  min: number;
  max: number;
  step: number;
}

/** Also the `min`, `max` and `step` of the form's number inputs. */
export const numericSettingLimits: Readonly<Record<NumericSettingName, NumericSettingLimits>> = {
  maxP2pConnections: { min: 1, max: 1000, step: 1 },
  maxTotalConcurrency: { min: 1, max: 2, step: 1 },
};

/** A whole number within the setting's limits, or undefined when the value is no finite number. */
export function clampNumericSetting(field: NumericSettingName, value: unknown): number | undefined {
  if (typeof value !== "number" || !Number.isFinite(value)) return undefined;
  const { min, max } = numericSettingLimits[field];
  return Math.min(max, Math.max(min, Math.trunc(value)));
}

/** The value of a number field's text; blank clears the setting. */
export function parseNumericInput(text: string, field?: NumericSettingName): number | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return undefined;
  return field === undefined ? value : clampNumericSetting(field, value);
}
