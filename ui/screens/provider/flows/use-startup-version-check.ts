import { useEffect, useRef } from "react";
import type { DesktopVersionCheck } from "./use-desktop-version-check";

/** Once in the screen's life, right after it is first drawn. */
export function useStartupVersionCheck(run: DesktopVersionCheck["run"]): void {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    void run("startup");
  }, [run]);
}
