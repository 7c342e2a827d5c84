// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { BrandLockup } from "./BrandLockup";

afterEach(cleanup);

describe("BrandLockup", () => {
  it("draws the symbol on its three gradients", () => {
    render(<BrandLockup />);
    const symbol = screen.getByRole("img", { name: "霁川标志" });
    expect(symbol.getAttribute("class")).toBe("brand-symbol");
    expect(symbol.getAttribute("viewBox")).toBe("0 0 72 72");
    const gradients = [...symbol.querySelectorAll("linearGradient")].map((gradient) => [
      gradient.id,
      ["x1", "x2", "y1", "y2"].map((name) => gradient.getAttribute(name)).join(" "),
      [...gradient.querySelectorAll("stop")].map((stop) => stop.getAttribute("stop-color")),
    ]);
    expect(gradients).toEqual([
      ["brindle-frame", "12% 86% 8% 96%", ["#d5b8ff", "#9e63ff", "#5b2cff"]],
      ["brindle-drop", "30% 78% 18% 86%", ["#f3e8ff", "#c086ff", "#7d39ff"]],
      ["brindle-ripple", "12% 88% 50% 50%", ["#7f42ff", "#dbbeff", "#7f42ff"]],
    ]);
  });

  it.each([
    { props: {}, className: "brand-lockup", text: "霁川 Vediz桌面端" },
    { props: { compact: true }, className: "brand-lockup is-compact", text: "霁川 Vediz桌面端" },
    { props: { iconOnly: true }, className: "brand-lockup", text: "" },
  ])("with $props: $className", ({ props, className, text }) => {
    const { container } = render(<BrandLockup {...props} />);
    const lockup = container.firstElementChild!;
    expect(lockup.className).toBe(className);
    expect(lockup.textContent).toBe(text);
    expect(lockup.querySelector(".brand-symbol")).not.toBeNull();
  });
});
