import { describe, expect, it } from "vitest";
import { LOG_OVERSCAN_ROWS, LOG_ROW_HEIGHT_PX, logWindow } from "./log-window";

const row = LOG_ROW_HEIGHT_PX;
const over = LOG_OVERSCAN_ROWS;

describe("logWindow", () => {
  // A view 10 rows tall shows parts of 11 rows when scrolled by part of a row.
  it.each([
    { name: "an empty list", rowCount: 0, scrollTop: 0, first: 0, end: 0 },
    { name: "a list shorter than the view", rowCount: 4, scrollTop: 0, first: 0, end: 4 },
    { name: "the top of a long list", rowCount: 500, scrollTop: 0, first: 0, end: 11 + over },
    {
      name: "the middle, on a row edge",
      rowCount: 500,
      scrollTop: 200 * row,
      first: 200 - over,
      end: 211 + over,
    },
    {
      name: "the middle, part way into a row",
      rowCount: 500,
      scrollTop: 200 * row + row / 2,
      first: 200 - over,
      end: 211 + over,
    },
    {
      name: "the end of the list",
      rowCount: 500,
      scrollTop: 490 * row,
      first: 490 - over,
      end: 500,
    },
    {
      name: "the end, as the view follows it",
      rowCount: 500,
      scrollTop: "bottom",
      first: 490 - over,
      end: 500,
    },
    {
      name: "past the end, as after a prune shortened the list",
      rowCount: 100,
      scrollTop: 490 * row,
      first: 90 - over,
      end: 100,
    },
    { name: "above the top", rowCount: 500, scrollTop: -40, first: 0, end: 11 + over },
    { name: "a short list followed", rowCount: 4, scrollTop: "bottom", first: 0, end: 4 },
  ] as const)("draws $name", ({ rowCount, scrollTop, first, end }) => {
    expect(logWindow({ rowCount, scrollTop, viewportHeight: 10 * row })).toEqual({ first, end });
  });

  it("covers every row in sight at any scroll position and view height", () => {
    for (const viewportHeight of [0, 7, row, 10 * row + 3, 333]) {
      for (let scrollTop = 0; scrollTop <= 300 * row; scrollTop += 7) {
        const { first, end } = logWindow({ rowCount: 300, scrollTop, viewportHeight });
        const top = Math.min(scrollTop, Math.max(0, 300 * row - viewportHeight));
        expect(first * row).toBeLessThanOrEqual(top);
        expect(Math.min(300 * row, end * row)).toBeGreaterThanOrEqual(
          Math.min(300 * row, top + viewportHeight),
        );
      }
    }
  });
});
