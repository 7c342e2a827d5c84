import { Children, isValidElement, type ReactNode } from "react";

/** One choice of the control, read from an `option` child element. */
export interface SelectOption {
  value: string;
  label: ReactNode;
  disabled: boolean;
}

interface OptionElementProps {
  value?: unknown;
  children?: ReactNode;
  disabled?: boolean;
}

function optionValue({ value, children }: OptionElementProps): string {
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- any value becomes its text, as a native option's does
  if (value !== undefined && value !== null) return String(value);
  // Like a native option without a value attribute, plain text stands for the value.
  if (typeof children === "string" || typeof children === "number") return String(children);
  return "";
}

/** The options given as `option` children, in order; any other child is ignored. */
export function readSelectOptions(children: ReactNode): SelectOption[] {
  const options: SelectOption[] = [];
  Children.forEach(children, (child) => {
    if (!isValidElement<OptionElementProps>(child) || child.type !== "option") return;
    options.push({
      value: optionValue(child.props),
      label: child.props.children,
      disabled: child.props.disabled === true,
    });
  });
  return options;
}

/** The index of `value` if that option is enabled, else the first enabled index, else −1. */
export function startIndexFor(options: readonly SelectOption[], value: string): number {
  const index = options.findIndex((option) => option.value === value);
  if (index >= 0 && !options[index]!.disabled) return index;
  return options.findIndex((option) => !option.disabled);
}
