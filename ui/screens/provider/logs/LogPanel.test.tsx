// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useLayoutEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appendLogEntries, type LogEntry, type NewLogLine } from "../../../logs/log-store";
import { LOG_OVERSCAN_ROWS, LOG_ROW_HEIGHT_PX } from "./log-window";
import { LogPanel } from "./LogPanel";

// jsdom lays nothing out: the view is given a height of 10 rows, and scrolling is recorded.
const viewHeight = 10 * LOG_ROW_HEIGHT_PX;
let scrolledTo: number[];
let scrollTop = 0;
let clientHeight = viewHeight;

beforeEach(() => {
  scrolledTo = [];
  scrollTop = 0;
  clientHeight = viewHeight;
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(() => clientHeight);
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    const rows = this.querySelector<HTMLElement>(".log-rows");
    return rows === null ? viewHeight : Number.parseFloat(rows.style.height);
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation((value) => {
    scrolledTo.push(value);
    scrollTop = value;
  });
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(() => scrollTop);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// Every line in the same millisecond, so that once the store is full the ids repeat.
const stamp = "2026-01-02T03:04:05.006+08:00";
const lines = (from: number, to: number): NewLogLine[] =>
  Array.from({ length: to - from + 1 }, (_, index) => ({
    stream: (from + index) % 3 === 0 ? "stderr" : "stdout",
    line: `line ${from + index}`,
    receivedAt: stamp,
  }));

let setEntries: (entries: LogEntry[]) => void = () => {};

function Harness({ initial, onClear }: { initial: LogEntry[]; onClear?: () => void }) {
  const [entries, set] = useState(initial);
  useLayoutEffect(() => {
    setEntries = set;
  }, []);
  return <LogPanel entries={entries} onClear={onClear ?? (() => set([]))} />;
}

function drawLog(entries: LogEntry[]) {
  render(<Harness initial={entries} />);
  return screen.getByRole("log", { name: "日志" });
}

const rowTexts = () =>
  [...document.querySelectorAll(".log-stream .log-line .log-text")].map((cell) => cell.textContent);
const lineTexts = (from: number, to: number) => lines(from, to).map((added) => added.line);
const rowOf = (text: string) =>
  [...document.querySelectorAll(".log-line")].find(
    (row) => row.querySelector(".log-text")!.textContent === text,
  );

function scrollViewTo(view: HTMLElement, top: number) {
  scrollTop = top;
  fireEvent.scroll(view);
}

describe("the windowed log view", () => {
  it("draws only the rows at the end, in full, in a list as tall as every row", () => {
    const view = drawLog(appendLogEntries([], lines(1, 620)));
    // The newest 500 lines are kept; the view is tall enough for all of them.
    expect(view.querySelector<HTMLElement>(".log-rows")!.style.height).toBe(
      `${500 * LOG_ROW_HEIGHT_PX}px`,
    );
    expect(rowTexts()).toEqual(lineTexts(621 - 10 - LOG_OVERSCAN_ROWS, 620));
    const newest = view.querySelector(".log-line:last-child")!;
    expect(newest.className).toBe("log-line stdout");
    expect([...newest.children].map((cell) => cell.textContent)).toEqual([
      "03:04:05",
      "输出",
      "line 620",
    ]);
    expect(scrolledTo.at(-1)).toBe(500 * LOG_ROW_HEIGHT_PX);
  });

  it("draws the rows the user scrolls to, and goes back to the end with the next line", () => {
    const entries = appendLogEntries([], lines(1, 500));
    const view = drawLog(entries);

    scrollViewTo(view, 0);
    expect(rowTexts()).toEqual(lineTexts(1, 11 + LOG_OVERSCAN_ROWS));
    expect(view.querySelector<HTMLElement>(".log-window")!.style.transform).toBe("translateY(0px)");

    scrollViewTo(view, 250 * LOG_ROW_HEIGHT_PX + 5);
    expect(rowTexts()).toEqual(lineTexts(251 - LOG_OVERSCAN_ROWS, 261 + LOG_OVERSCAN_ROWS));
    expect(view.querySelector<HTMLElement>(".log-window")!.style.transform).toBe(
      `translateY(${(250 - LOG_OVERSCAN_ROWS) * LOG_ROW_HEIGHT_PX}px)`,
    );

    // No pause while scrolled up: the next line brings the view back to the end.
    const scrolls = scrolledTo.length;
    act(() => setEntries(appendLogEntries(entries, lines(501, 501))));
    expect(rowTexts()).toEqual(lineTexts(502 - 10 - LOG_OVERSCAN_ROWS, 501));
    expect(scrolledTo.slice(scrolls)).toEqual([500 * LOG_ROW_HEIGHT_PX]);
  });

  it("keeps the rows of lines still in sight, and a selection in them, as lines arrive in a full store", () => {
    let entries = appendLogEntries([], lines(1, 500));
    drawLog(entries);
    // Two entries with one id: both were added in the same millisecond to a full store.
    entries = appendLogEntries(entries, lines(501, 502));
    expect(entries.at(-1)!.id).toBe(entries.at(-2)!.id);
    act(() => setEntries(entries));

    const kept = rowOf("line 500")!;
    const text = kept.querySelector(".log-text")!.firstChild!;
    const selection = document.getSelection()!;
    selection.setBaseAndExtent(text, 2, text, 8);
    expect(selection.toString()).toBe("ne 500");

    act(() => setEntries(appendLogEntries(entries, lines(503, 505))));
    expect(rowTexts()).toEqual(lineTexts(506 - 10 - LOG_OVERSCAN_ROWS, 505));
    expect(rowOf("line 500")).toBe(kept);
    expect(kept.querySelector(".log-text")!.firstChild).toBe(text);
    expect(selection.toString()).toBe("ne 500");
    expect(rowOf("line 501")!.className).toBe("log-line stderr");
    expect(rowOf("line 502")!.className).toBe("log-line stdout");
  });

  it("shows a long line whole in one row", () => {
    const long = "x".repeat(16384);
    drawLog(appendLogEntries([], [{ stream: "system", line: long, receivedAt: stamp }]));
    expect(rowTexts()).toEqual([long]);
  });

  it("shows the empty text after the clear button and follows again afterwards", () => {
    const onClear = vi.fn(() => setEntries([]));
    render(<Harness initial={appendLogEntries([], lines(1, 40))} onClear={onClear} />);
    fireEvent.click(screen.getByRole("button", { name: "清空" }));
    expect(onClear).toHaveBeenCalledOnce();
    expect(screen.getByText("暂无日志。").className).toBe("empty-log");
    expect(document.querySelector(".log-line")).toBeNull();

    act(() => setEntries(appendLogEntries([], lines(41, 42))));
    expect(rowTexts()).toEqual(lineTexts(41, 42));
  });

  it("goes back to the end when shown again or resized, as the browser keeps neither", () => {
    // jsdom has no layout, so the view's size changes are reported by hand.
    let reportResize = () => {};
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          reportResize = () => act(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const view = drawLog(appendLogEntries([], lines(1, 500)));
    scrollViewTo(view, 0);
    expect(rowTexts()[0]).toBe("line 1");

    // Hidden with the rest of the screen: no size, and the scroll position is lost.
    clientHeight = 0;
    reportResize();
    scrollTop = 0;
    clientHeight = 2 * viewHeight;
    reportResize();
    expect(scrolledTo.at(-1)).toBe(500 * LOG_ROW_HEIGHT_PX);
    expect(rowTexts()).toEqual(lineTexts(501 - 20 - LOG_OVERSCAN_ROWS, 500));

    // Made smaller while following: still at the end, with the rows for the new height.
    const scrolls = scrolledTo.length;
    clientHeight = viewHeight;
    reportResize();
    expect(scrolledTo.slice(scrolls)).toEqual([500 * LOG_ROW_HEIGHT_PX]);
    expect(rowTexts()).toEqual(lineTexts(501 - 10 - LOG_OVERSCAN_ROWS, 500));
  });
});
