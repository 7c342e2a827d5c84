// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { normalizeUiScale, readStoredUiScale, uiScaleStorageKey } from "./ui-scale";
import { UiScaleControl } from "./UiScaleControl";
import { useUiScale } from "./useUiScale";

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});

const scaleProperty = () => document.documentElement.style.getPropertyValue("--ui-scale");

describe("normalizeUiScale", () => {
  it.each([
    [100, 100],
    [87, 85],
    [88, 90],
    [87.5, 90],
    [82.5, 85],
    [200, 125],
    [0, 80],
    [-40, 80],
    [Number.NaN, 100],
    [Number.POSITIVE_INFINITY, 100],
  ])("%s gives %s", (given, normalized) => {
    expect(normalizeUiScale(given)).toBe(normalized);
  });
});

describe("readStoredUiScale", () => {
  it.each([
    { stored: null, scale: 100 },
    { stored: "", scale: 100 },
    { stored: "87", scale: 85 },
    { stored: "88", scale: 90 },
    { stored: "87.5", scale: 90 },
    { stored: "200", scale: 125 },
    { stored: "big", scale: 100 },
    { stored: "115", scale: 115 },
  ])("$stored reads as $scale", ({ stored, scale }) => {
    if (stored !== null) localStorage.setItem(uiScaleStorageKey, stored);
    expect(readStoredUiScale()).toBe(scale);
  });
});

function ScaledPage() {
  const [scale, setScale] = useUiScale();
  return <UiScaleControl scale={scale} onScaleChange={setScale} />;
}

const slider = () => screen.getByRole<HTMLInputElement>("slider", { name: "UI 缩放比例" });

describe("the UI scale slider", () => {
  it("carries the limits and shows the scale in its header", () => {
    localStorage.setItem(uiScaleStorageKey, "90");
    render(<ScaledPage />);
    expect(slider().id).toBe("ui-scale-slider");
    expect([slider().min, slider().max, slider().step, slider().value]).toEqual([
      "80",
      "125",
      "5",
      "90",
    ]);
    const output = screen.getByText("90%");
    expect(output.tagName).toBe("OUTPUT");
    expect(output.getAttribute("for")).toBe("ui-scale-slider");
    expect(slider().closest("label")!.textContent).toContain("UI 缩放");
  });

  it("writes 100 at start when nothing is stored", () => {
    render(<ScaledPage />);
    expect(localStorage.getItem(uiScaleStorageKey)).toBe("100");
    expect(scaleProperty()).toBe("1");
  });

  it("applies and stores a normalised stored scale at start", () => {
    localStorage.setItem(uiScaleStorageKey, "87");
    render(<ScaledPage />);
    expect(localStorage.getItem(uiScaleStorageKey)).toBe("85");
    expect(scaleProperty()).toBe("0.85");
  });

  it("scales the page to 1.15 when moved to 115, and stores it", () => {
    render(<ScaledPage />);
    fireEvent.change(slider(), { target: { value: "115" } });
    expect(scaleProperty()).toBe("1.15");
    expect(localStorage.getItem(uiScaleStorageKey)).toBe("115");
    expect(screen.getByText("115%")).not.toBeNull();
  });

  it("keeps to the limits whatever the slider reports", () => {
    render(<ScaledPage />);
    fireEvent.change(slider(), { target: { value: "125" } });
    fireEvent.keyDown(slider(), { key: "ArrowRight" });
    expect(slider().value).toBe("125");
    fireEvent.change(slider(), { target: { value: "80" } });
    expect(scaleProperty()).toBe("0.8");
    expect(localStorage.getItem(uiScaleStorageKey)).toBe("80");
  });

  it("normalises a value that is not a step before it is applied", () => {
    function Direct() {
      const [scale, setScale] = useUiScale();
      return (
        <button type="button" onClick={() => setScale(103)}>
          {scale}
        </button>
      );
    }
    render(<Direct />);
    fireEvent.click(screen.getByRole("button"));
    expect(screen.getByRole("button").textContent).toBe("105");
    expect(localStorage.getItem(uiScaleStorageKey)).toBe("105");
  });
});
