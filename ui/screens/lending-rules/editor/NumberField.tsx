import { integerOf } from "../state/rules-draft";

/** An integer setting with its range; a value outside it is marked, and the save says why. */
export function NumberField({
  id,
  label,
  value,
  min,
  max,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  value: number;
  min: number;
  max: number;
  disabled: boolean;
  onChange: (value: number) => void;
}) {
  const invalid = !Number.isInteger(value) || value < min || value > max;
  const hintId = `${id}-range`;
  return (
    <div className="field rule-number">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="number"
        inputMode="numeric"
        min={min}
        max={max}
        step={1}
        value={Number.isNaN(value) ? "" : value}
        disabled={disabled}
        aria-invalid={invalid}
        aria-describedby={hintId}
        onChange={(event) => onChange(integerOf(event.target.value))}
      />
      <span id={hintId} className={invalid ? "rule-hint is-invalid" : "rule-hint"}>
        {min}–{max}
      </span>
    </div>
  );
}
