import type { ReactNode } from "react";

/** A rule's on/off switch: a real checkbox with the switch role, named by its label. */
export function RuleSwitch({
  id,
  checked,
  disabled = false,
  onChange,
  children,
}: {
  id: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
}) {
  return (
    <label className="rule-switch" htmlFor={id}>
      <input
        id={id}
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="rule-switch-track" aria-hidden="true" />
      <span className="rule-switch-label">{children}</span>
    </label>
  );
}
