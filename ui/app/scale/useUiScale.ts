import { useCallback, useLayoutEffect, useState } from "react";
import { applyUiScale, normalizeUiScale, readStoredUiScale } from "./ui-scale";

/** The page's UI scale in percent: read once, applied and stored at start and on every change. */
export function useUiScale(): [number, (percent: number) => void] {
  const [scale, setScale] = useState(readStoredUiScale);
  useLayoutEffect(() => applyUiScale(scale), [scale]);
  const changeScale = useCallback((percent: number) => setScale(normalizeUiScale(percent)), []);
  return [scale, changeScale];
}
