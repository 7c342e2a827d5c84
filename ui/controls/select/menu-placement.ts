/** A vertical extent on screen, in pixels from the top of the window. */
export interface Span {
  top: number;
  bottom: number;
}

/**
 * Whether the open list goes above its trigger: only when below it the list would run out of
 * the visible area and above it there is more room.
 */
export function opensUpward(trigger: Span, listHeight: number, visible: Span): boolean {
  const roomBelow = visible.bottom - trigger.bottom;
  const roomAbove = trigger.top - visible.top;
  return listHeight > roomBelow && roomAbove > roomBelow;
}

/** The part of the window that the element's clipping ancestors (scrolling boxes) leave visible. */
export function visibleSpanOf(element: Element): Span {
  const span = { top: 0, bottom: window.innerHeight };
  for (let at = element.parentElement; at !== null; at = at.parentElement) {
    if (getComputedStyle(at).overflowY === "visible") continue;
    const box = at.getBoundingClientRect();
    span.top = Math.max(span.top, box.top);
    span.bottom = Math.min(span.bottom, box.bottom);
  }
  return span;
}
