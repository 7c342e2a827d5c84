// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DesktopSelect, type DesktopSelectProps } from "./DesktopSelect";

afterEach(cleanup);

interface Choice {
  value: string;
  label?: string;
  disabled?: boolean;
}

const fruit: Choice[] = [
  { value: "apple", label: "苹果" },
  { value: "pear", label: "梨" },
  { value: "plum", label: "李子" },
];

function drawSelect(choices: readonly Choice[], props: DesktopSelectProps = {}) {
  const user = userEvent.setup();
  const onChange = vi.fn();
  const view = render(
    <DesktopSelect aria-label="水果" onChange={onChange} {...props}>
      {choices.map(({ value, label, disabled }) => (
        <option key={value} value={value} disabled={disabled}>
          {label ?? value}
        </option>
      ))}
    </DesktopSelect>,
  );
  return { user, onChange, view };
}

// The trigger's name is the field name followed by the shown choice.
const trigger = () => screen.getByRole("button", { name: /^水果/ });
const listbox = () => screen.queryByRole("listbox");
const option = (name: string) => screen.getByRole("option", { name });
const chosenValues = (onChange: ReturnType<typeof vi.fn>) =>
  onChange.mock.calls.map(([event]) => (event as { target: { value: string } }).target.value);

describe("DesktopSelect names", () => {
  const cases = [
    {
      name: "a label element",
      draw: () =>
        render(
          <>
            <span id="fruit-label">水果</span>
            <DesktopSelect aria-labelledby="fruit-label" defaultValue="pear">
              <option value="apple">苹果</option>
              <option value="pear">梨</option>
            </DesktopSelect>
          </>,
        ),
    },
    {
      name: "its own aria-label",
      draw: () =>
        render(
          <DesktopSelect aria-label="水果" defaultValue="pear">
            <option value="apple">苹果</option>
            <option value="pear">梨</option>
          </DesktopSelect>,
        ),
    },
  ];

  it.each(cases)("after $name: the trigger with its choice, the list alone", async ({ draw }) => {
    const user = userEvent.setup();
    draw();
    const named = screen.getByRole("button", { name: "水果 梨" });
    await user.click(named);
    expect(screen.getByRole("listbox", { name: "水果" })).toBeTruthy();
    await user.click(screen.getByRole("option", { name: "苹果" }));
    expect(screen.getByRole("button", { name: "水果 苹果" })).toBe(named);
  });

  it("says there is no choice when there is none", () => {
    render(<DesktopSelect aria-label="水果" />);
    expect(screen.getByRole("button", { name: "水果 请选择" })).toBeTruthy();
  });
});

describe("DesktopSelect structure", () => {
  it("draws the trigger with its ARIA attributes and the list only while open", async () => {
    const { user, view } = drawSelect(fruit, {
      id: "fruit",
      value: "pear",
      className: "extra",
      "aria-describedby": "fruit-help",
      "aria-invalid": true,
    });
    const outer = view.container.firstElementChild!;
    expect(outer.className).toBe("desktop-select extra");
    expect(trigger()).toHaveProperty("id", "fruit");
    expect(trigger().getAttribute("type")).toBe("button");
    expect(trigger().getAttribute("aria-haspopup")).toBe("listbox");
    expect(trigger().getAttribute("aria-expanded")).toBe("false");
    expect(trigger().getAttribute("aria-describedby")).toBe("fruit-help");
    expect(trigger().dataset.invalid).toBe("true");
    expect(trigger().querySelector(".desktop-select-label")?.textContent).toBe("梨");
    expect(trigger().querySelector(".desktop-select-chevron")?.getAttribute("aria-hidden")).toBe(
      "true",
    );
    expect(listbox()).toBeNull();

    await user.click(trigger());
    expect(outer.className).toBe("desktop-select is-open extra");
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(listbox()!.id).toBe(trigger().getAttribute("aria-controls"));
    expect(listbox()!.className).toBe("desktop-select-menu");
    expect(listbox()!.firstElementChild!.className).toBe("desktop-select-scroll");
    const pear = option("梨");
    expect(pear.className).toBe("desktop-select-option is-selected");
    expect(pear.getAttribute("aria-selected")).toBe("true");
    expect(pear.querySelector(".desktop-select-check")?.classList.contains("is-visible")).toBe(
      true,
    );
    expect(option("苹果").getAttribute("aria-selected")).toBe("false");
    expect(option("苹果").querySelector(".desktop-select-check.is-visible")).toBeNull();
  });

  it("ignores children that are not option elements and reads values like a select", () => {
    render(
      <DesktopSelect aria-label="水果" name="fruit">
        <optgroup label="ignored" />
        {"loose text"}
        <option>banana</option>
        <option value={7}>seven</option>
      </DesktopSelect>,
    );
    expect(trigger().textContent).toBe("banana");
    fireEvent.click(trigger());
    expect(screen.getAllByRole("option").map((button) => button.textContent)).toEqual([
      "banana",
      "seven",
    ]);
  });

  it("carries the chosen value in a hidden input when named", async () => {
    const { user, view } = drawSelect(fruit, { name: "fruit", required: true });
    const hidden = () => view.container.querySelector<HTMLInputElement>("input[type=hidden]")!;
    expect(hidden().name).toBe("fruit");
    expect(hidden().value).toBe("apple");
    expect(hidden().required).toBe(true);
    await user.click(trigger());
    await user.click(option("李子"));
    expect(hidden().value).toBe("plum");
  });

  it("draws no hidden input without a name", () => {
    const { view } = drawSelect(fruit);
    expect(view.container.querySelector("input")).toBeNull();
  });
});

describe("DesktopSelect values", () => {
  it("shows 请选择 and stays shut with no options", async () => {
    const { user } = drawSelect([]);
    expect(trigger()).toHaveProperty("disabled", true);
    expect(trigger().textContent).toBe("请选择");
    for (const key of ["{ArrowDown}", "{ArrowUp}", "{Enter}", " "]) {
      fireEvent.keyDown(trigger(), { key: key.replace(/[{}]/g, "") });
    }
    await user.click(trigger());
    expect(listbox()).toBeNull();
  });

  it("shows the first enabled option for a controlled value that matches none, silently", () => {
    const { onChange, view } = drawSelect(fruit, { value: "cherry", name: "fruit" });
    expect(trigger().textContent).toBe("苹果");
    expect(view.container.querySelector<HTMLInputElement>("input")!.value).toBe("apple");
    expect(onChange).not.toHaveBeenCalled();
  });

  it("starts uncontrolled on the first enabled option when the first is disabled", async () => {
    const { user, view } = drawSelect(
      [{ value: "a", disabled: true }, { value: "b" }, { value: "c" }],
      {
        name: "letters",
      },
    );
    expect(view.container.querySelector<HTMLInputElement>("input")!.value).toBe("b");
    await user.click(trigger());
    expect(document.activeElement).toBe(option("b"));
    await user.keyboard("{End}");
    expect(document.activeElement).toBe(option("c"));
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(option("b"));
  });

  it("starts uncontrolled on defaultValue and then keeps its own choice", async () => {
    const { user, onChange } = drawSelect(fruit, { defaultValue: "plum" });
    expect(trigger().textContent).toBe("李子");
    await user.click(trigger());
    await user.click(option("梨"));
    expect(chosenValues(onChange)).toEqual(["pear"]);
    expect(trigger().textContent).toBe("梨");
  });

  it("with a controlled value, reports the choice and closes but shows what the owner passes", async () => {
    const { user, onChange, view } = drawSelect(fruit, { value: "apple" });
    await user.click(trigger());
    await user.click(option("李子"));
    expect(chosenValues(onChange)).toEqual(["plum"]);
    expect(listbox()).toBeNull();
    expect(trigger().textContent).toBe("苹果");

    view.rerender(
      <DesktopSelect aria-label="水果" value="plum" onChange={onChange}>
        {fruit.map(({ value, label }) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </DesktopSelect>,
    );
    expect(trigger().textContent).toBe("李子");
  });

  it("passes the chosen value back through an owner's state", async () => {
    function Owner() {
      const [value, setValue] = useState("apple");
      return (
        <DesktopSelect
          aria-label="水果"
          value={value}
          onChange={(event) => setValue(event.target.value)}
        >
          {fruit.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </DesktopSelect>
      );
    }
    const user = userEvent.setup();
    render(<Owner />);
    await user.click(trigger());
    await user.keyboard("{ArrowDown}{Enter}");
    expect(trigger().textContent).toBe("梨");
    expect(document.activeElement).toBe(trigger());
  });

  it("when disabled, neither opens nor chooses", async () => {
    const { user, onChange } = drawSelect(fruit, { disabled: true });
    expect(trigger()).toHaveProperty("disabled", true);
    fireEvent.keyDown(trigger(), { key: "ArrowDown" });
    await user.click(trigger());
    expect(listbox()).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("DesktopSelect keyboard", () => {
  it("opens from the trigger with Enter or Space on the current value, and closes again", async () => {
    const { user } = drawSelect(fruit, { value: "pear" });
    trigger().focus();
    await user.keyboard("{Enter}");
    expect(listbox()).not.toBeNull();
    expect(document.activeElement).toBe(option("梨"));
    await user.keyboard("{Escape}");
    expect(listbox()).toBeNull();
    expect(document.activeElement).toBe(trigger());
    await user.keyboard(" ");
    expect(listbox()).not.toBeNull();
  });

  it("toggles with Enter on the focused trigger while open", () => {
    drawSelect(fruit);
    fireEvent.keyDown(trigger(), { key: "Enter" });
    expect(listbox()).not.toBeNull();
    fireEvent.keyDown(trigger(), { key: "Enter" });
    expect(listbox()).toBeNull();
  });

  it("prevents the default action of the keys it handles, and only those", () => {
    drawSelect(fruit);
    expect(fireEvent.keyDown(trigger(), { key: "ArrowDown" })).toBe(false);
    expect(fireEvent.keyDown(option("苹果"), { key: "End" })).toBe(false);
    expect(fireEvent.keyDown(option("李子"), { key: "Tab" })).toBe(true);
  });

  it.each([
    { key: "{ArrowDown}", focused: "苹果" },
    { key: "{ArrowUp}", focused: "李子" },
  ])("opens with $key on the trigger and moves to $focused", async ({ key, focused }) => {
    const { user } = drawSelect(fruit);
    trigger().focus();
    await user.keyboard(key);
    expect(listbox()).not.toBeNull();
    expect(document.activeElement).toBe(option(focused));
  });

  it("moves with the arrows, wrapping around and skipping disabled options", async () => {
    const { user } = drawSelect([
      { value: "a", disabled: true },
      { value: "b" },
      { value: "c", disabled: true },
      { value: "d" },
      { value: "e", disabled: true },
    ]);
    await user.click(trigger());
    const focusedText = () => document.activeElement?.textContent;
    expect(focusedText()).toBe("b");
    await user.keyboard("{ArrowDown}");
    expect(focusedText()).toBe("d");
    await user.keyboard("{ArrowDown}");
    expect(focusedText()).toBe("b");
    await user.keyboard("{ArrowUp}");
    expect(focusedText()).toBe("d");
    expect(option("d").className).toBe("desktop-select-option is-active");
    expect(option("b").className).toBe("desktop-select-option is-selected");
  });

  it("chooses the active option with Enter or Space", async () => {
    const { user, onChange } = drawSelect(fruit);
    await user.click(trigger());
    await user.keyboard("{ArrowDown}{ArrowDown} ");
    expect(chosenValues(onChange)).toEqual(["plum"]);
    expect(listbox()).toBeNull();
    await user.click(trigger());
    await user.keyboard("{ArrowUp}{Enter}");
    expect(chosenValues(onChange)).toEqual(["plum", "pear"]);
  });

  it("opens with every option disabled but chooses and focuses none", async () => {
    const { user, onChange } = drawSelect([
      { value: "a", disabled: true },
      { value: "b", disabled: true },
    ]);
    expect(trigger().textContent).toBe("请选择");
    await user.click(trigger());
    expect(listbox()).not.toBeNull();
    expect(document.activeElement).toBe(trigger());
    fireEvent.keyDown(option("a"), { key: "Enter" });
    fireEvent.pointerUp(option("b"), { button: 0 });
    expect(onChange).not.toHaveBeenCalled();
    expect(listbox()).not.toBeNull();
  });

  it("keeps the list open when Tab moves the focus out", async () => {
    const { user } = drawSelect(fruit);
    await user.click(trigger());
    await user.tab();
    expect(listbox()).not.toBeNull();
  });
});

describe("DesktopSelect pointer", () => {
  it("chooses on a primary-button release over an option", async () => {
    const { user, onChange } = drawSelect(fruit);
    await user.click(trigger());
    await user.click(option("梨"));
    expect(chosenValues(onChange)).toEqual(["pear"]);
    expect(listbox()).toBeNull();
  });

  it("ignores a right-button release over an option", async () => {
    const { user, onChange } = drawSelect(fruit);
    await user.click(trigger());
    await user.pointer({ keys: "[MouseRight]", target: option("梨") });
    expect(onChange).not.toHaveBeenCalled();
    expect(listbox()).not.toBeNull();
  });

  it("prevents the default action of the primary release", () => {
    drawSelect(fruit);
    fireEvent.click(trigger());
    expect(fireEvent.pointerUp(option("梨"), { button: 0 })).toBe(false);
  });

  it("makes the hovered option active and gives it the focus", async () => {
    const { user } = drawSelect(fruit);
    await user.click(trigger());
    await user.hover(option("李子"));
    expect(option("李子").className).toBe("desktop-select-option is-active");
    expect(document.activeElement).toBe(option("李子"));
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(option("梨"));
  });

  it("closes on a pointer press outside, not inside", async () => {
    const { user } = drawSelect(fruit);
    await user.click(trigger());
    fireEvent.pointerDown(listbox()!);
    expect(listbox()).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(listbox()).toBeNull();
  });

  it("closes on Escape pressed anywhere in the document", async () => {
    const { user } = drawSelect(fruit);
    await user.click(trigger());
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(listbox()).toBeNull();
  });

  it("closes on a second click of the trigger", async () => {
    const { user } = drawSelect(fruit);
    await user.click(trigger());
    await user.click(trigger());
    expect(listbox()).toBeNull();
  });

  it("listens on the document only while open", async () => {
    const adding = vi.spyOn(document, "addEventListener");
    const removing = vi.spyOn(document, "removeEventListener");
    const { user } = drawSelect(fruit);
    const listened = (spy: typeof adding) =>
      spy.mock.calls.map(([type]) => type).filter((type) => type === "pointerdown");
    expect(listened(adding)).toEqual([]);
    await user.click(trigger());
    expect(listened(adding)).toEqual(["pointerdown"]);
    fireEvent.pointerDown(document.body);
    expect(listened(removing)).toEqual(["pointerdown"]);
    adding.mockRestore();
    removing.mockRestore();
  });

  it("passes blur on to the trigger", () => {
    const onBlur = vi.fn();
    drawSelect(fruit, { onBlur });
    fireEvent.blur(trigger());
    expect(onBlur).toHaveBeenCalledOnce();
  });
});
