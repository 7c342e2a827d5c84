/**
 * Which log rows the view draws. Every row is one line of a fixed height, so the rows in sight
 * follow from the scroll position alone and the view draws only those, plus a few on each side
 * so that a scroll step shows rows already laid out. Under a flood of output this keeps each
 * redraw to a screenful of rows whatever the store holds.
 */

export const LOG_ROW_HEIGHT_PX = 20;
/** Rows drawn beyond each edge of the view; also covers the view's top padding (under a row). */
export const LOG_OVERSCAN_ROWS = 6;

/** Rows `first` (inclusive) to `end` (exclusive) of the list, oldest first. */
export interface LogWindow {
  first: number;
  end: number;
}

export interface LogViewport {
  rowCount: number;
  /** Scroll position of the view, or `"bottom"` when it is (about to be) scrolled to the end. */
  scrollTop: number | "bottom";
  viewportHeight: number;
}

export function logWindow({ rowCount, scrollTop, viewportHeight }: LogViewport): LogWindow {
  const rowsInSight = Math.ceil(Math.max(0, viewportHeight) / LOG_ROW_HEIGHT_PX) + 1;
  const lastScrollTop = Math.max(0, rowCount * LOG_ROW_HEIGHT_PX - viewportHeight);
  const top =
    scrollTop === "bottom" ? lastScrollTop : Math.min(Math.max(0, scrollTop), lastScrollTop);
  const firstInSight = Math.floor(top / LOG_ROW_HEIGHT_PX);
  return {
    first: Math.max(0, firstInSight - LOG_OVERSCAN_ROWS),
    end: Math.min(rowCount, firstInSight + rowsInSight + LOG_OVERSCAN_ROWS),
  };
}
