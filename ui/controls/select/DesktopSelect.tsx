import { Check, ChevronDown } from "lucide-react";
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEventHandler,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { opensUpward, visibleSpanOf } from "./menu-placement";
import { edgeEnabledIndex, nextEnabledIndex } from "./option-navigation";
import { readSelectOptions, startIndexFor, type SelectOption } from "./select-options";

/** What `onChange` receives: shaped like a select element's change event where it is read. */
export interface DesktopSelectChangeEvent {
  target: { value: string };
  currentTarget: { value: string };
}

export interface DesktopSelectProps {
  value?: string | number;
  defaultValue?: string | number;
  onChange?: (event: DesktopSelectChangeEvent) => void;
  onBlur?: FocusEventHandler<HTMLButtonElement>;
  disabled?: boolean;
  id?: string;
  name?: string;
  required?: boolean;
  className?: string;
  "aria-label"?: string;
  /** The field's label element; names the trigger (with the shown choice) and the list. */
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
  "aria-invalid"?: boolean | "true" | "false";
  /** The choices, as `option` elements; other children are ignored. */
  children?: ReactNode;
}

const noChoiceLabel = "请选择";

function firstEnabledValue(options: readonly SelectOption[]): string {
  return options.find((option) => !option.disabled)?.value ?? "";
}

function classNames(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

/**
 * A themed drop-down list written like a `select` element, so that the lists look the same in
 * both colour themes whatever the web view would draw natively.
 */
export function DesktopSelect({
  value,
  defaultValue,
  onChange,
  onBlur,
  disabled = false,
  id,
  name,
  required,
  className,
  "aria-label": ariaLabel,
  "aria-labelledby": ariaLabelledBy,
  "aria-describedby": ariaDescribedBy,
  "aria-invalid": ariaInvalid,
  children,
}: DesktopSelectProps) {
  const options = readSelectOptions(children);
  const listId = useId();
  const generatedTriggerId = useId();
  const valueId = useId();
  const outerRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const optionButtons = useRef<(HTMLButtonElement | null)[]>([]);
  const [open, setOpen] = useState(false);
  const [upward, setUpward] = useState(false);
  const [activeIndex, setActiveIndex] = useState(-1);
  const [uncontrolledValue, setUncontrolledValue] = useState(() => {
    if (value !== undefined) return String(value);
    if (defaultValue !== undefined) return String(defaultValue);
    return firstEnabledValue(options);
  });

  const controlled = value !== undefined;
  const currentValue = controlled ? String(value) : uncontrolledValue;
  const selected =
    options.find((option) => option.value === currentValue) ??
    options.find((option) => !option.disabled);
  const selectedIndex = selected === undefined ? -1 : options.indexOf(selected);
  const effectiveActiveIndex =
    activeIndex >= 0 && options[activeIndex]?.disabled === false
      ? activeIndex
      : startIndexFor(options, currentValue);
  const inert = disabled || options.length === 0;

  // A list that would run out of the window, or out of a scrolling page, opens above the trigger
  // when there is more room there; decided before it is painted, and before an option is focused
  // (which would scroll the page to it).
  useLayoutEffect(() => {
    const menu = menuRef.current;
    const trigger = triggerRef.current;
    if (!open || menu === null || trigger === null) {
      setUpward(false);
      return;
    }
    const box = trigger.getBoundingClientRect();
    const listHeight =
      menu.getBoundingClientRect().height + (menu.offsetTop - trigger.offsetHeight);
    setUpward(opensUpward(box, listHeight, visibleSpanOf(trigger)));
  }, [open]);

  // The focus follows the active option, so arrow keys and hovering move it together.
  useEffect(() => {
    if (open && effectiveActiveIndex >= 0) optionButtons.current[effectiveActiveIndex]?.focus();
  }, [open, effectiveActiveIndex]);

  useEffect(() => {
    if (!open) return;
    const closeOnOutsidePointer = (event: globalThis.PointerEvent) => {
      if (!outerRef.current?.contains(event.target as Node | null)) setOpen(false);
    };
    const closeOnEscape = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", closeOnOutsidePointer);
    document.addEventListener("keydown", closeOnEscape);
    return () => {
      document.removeEventListener("pointerdown", closeOnOutsidePointer);
      document.removeEventListener("keydown", closeOnEscape);
    };
  }, [open]);

  /** Closes from inside the list; the focus goes back to the trigger rather than the page. */
  const closeFromList = () => {
    setOpen(false);
    triggerRef.current?.focus();
  };

  const choose = (index: number) => {
    const option = options[index];
    if (disabled || option === undefined || option.disabled) return;
    if (!controlled) setUncontrolledValue(option.value);
    onChange?.({ target: { value: option.value }, currentTarget: { value: option.value } });
    closeFromList();
  };

  const toggle = () => {
    if (inert) return;
    if (!open) setActiveIndex(startIndexFor(options, currentValue));
    setOpen(!open);
  };

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (inert) return;
    switch (event.key) {
      case "ArrowDown":
        setOpen(true);
        setActiveIndex(nextEnabledIndex(options, Math.max(activeIndex, -1), 1));
        break;
      case "ArrowUp":
        setOpen(true);
        setActiveIndex(nextEnabledIndex(options, activeIndex < 0 ? 0 : activeIndex, -1));
        break;
      case "Enter":
      case " ":
        toggle();
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const onOptionKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    switch (event.key) {
      case "ArrowDown":
        setActiveIndex(nextEnabledIndex(options, index, 1));
        break;
      case "ArrowUp":
        setActiveIndex(nextEnabledIndex(options, index, -1));
        break;
      case "Home":
        setActiveIndex(edgeEnabledIndex(options, "start"));
        break;
      case "End":
        setActiveIndex(edgeEnabledIndex(options, "end"));
        break;
      case "Escape":
        closeFromList();
        break;
      case "Enter":
      case " ":
        choose(index);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const onOptionPointerUp = (event: PointerEvent<HTMLButtonElement>, index: number) => {
    if (event.button !== 0) return;
    event.preventDefault();
    choose(index);
  };

  const invalid = ariaInvalid === true || ariaInvalid === "true";
  // A button's name would be its field label alone; a screen reader should also hear the choice,
  // as it does on a native select. The trigger's own aria-label, referenced by itself, stands in
  // for a label element.
  const triggerId = id ?? generatedTriggerId;
  const fieldNameId = ariaLabelledBy ?? (ariaLabel !== undefined ? triggerId : undefined);

  return (
    <div ref={outerRef} className={classNames("desktop-select", open && "is-open", className)}>
      {name !== undefined && (
        <input
          type="hidden"
          name={name}
          value={selected?.value ?? ""}
          required={required}
          aria-invalid={ariaInvalid}
        />
      )}
      <button
        ref={triggerRef}
        type="button"
        className="desktop-select-trigger"
        id={triggerId}
        aria-describedby={ariaDescribedBy}
        aria-controls={listId}
        aria-expanded={open}
        aria-haspopup="listbox"
        aria-label={ariaLabel}
        aria-labelledby={fieldNameId === undefined ? undefined : `${fieldNameId} ${valueId}`}
        data-invalid={invalid ? "true" : undefined}
        disabled={inert}
        onClick={toggle}
        onKeyDown={onTriggerKeyDown}
        onBlur={onBlur}
      >
        <span className="desktop-select-label" id={valueId}>
          {selected === undefined ? noChoiceLabel : selected.label}
        </span>
        <span className="desktop-select-chevron" aria-hidden="true">
          <ChevronDown size={16} />
        </span>
      </button>
      {open && (
        <div
          ref={menuRef}
          className={classNames("desktop-select-menu", upward && "opens-upward")}
          role="listbox"
          id={listId}
          aria-labelledby={ariaLabelledBy}
          aria-label={ariaLabelledBy === undefined ? ariaLabel : undefined}
        >
          <div className="desktop-select-scroll">
            {options.map((option, index) => {
              const isSelected = index === selectedIndex;
              return (
                <button
                  key={`${option.value}\u0000${index}`}
                  ref={(button) => {
                    optionButtons.current[index] = button;
                  }}
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  disabled={option.disabled}
                  className={classNames(
                    "desktop-select-option",
                    isSelected && "is-selected",
                    !isSelected && index === effectiveActiveIndex && "is-active",
                  )}
                  onKeyDown={(event) => onOptionKeyDown(event, index)}
                  onPointerUp={(event) => onOptionPointerUp(event, index)}
                  onMouseEnter={() => setActiveIndex(index)}
                >
                  <span className="desktop-select-option-label">{option.label}</span>
                  <Check
                    size={15}
                    aria-hidden="true"
                    className={classNames("desktop-select-check", isSelected && "is-visible")}
                  />
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
