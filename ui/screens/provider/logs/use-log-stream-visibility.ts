import { useEffect } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";

/**
 * Tells the native side whether the log view can be seen, so that it holds agent lines back
 * while the window is hidden instead of pushing them into a page nobody looks at.
 */
export function useLogStreamVisibility(bridge: DesktopBridge): void {
  useEffect(() => {
    let gone = false;
    const send = (visible: boolean) => {
      bridge.setProviderLogStreamVisible(visible).catch(() => {
        // The next change of visibility reports again.
      });
    };
    const report = () => {
      if (!gone) send(!document.hidden);
    };
    // The document's hidden state settles only after the blur has been handled.
    const reportAfterBlur = () => {
      setTimeout(report, 0);
    };
    const reportHidden = () => {
      if (!gone) send(false);
    };

    report();
    document.addEventListener("visibilitychange", report);
    window.addEventListener("focus", report);
    window.addEventListener("pageshow", report);
    window.addEventListener("blur", reportAfterBlur);
    window.addEventListener("pagehide", reportHidden);
    return () => {
      gone = true;
      document.removeEventListener("visibilitychange", report);
      window.removeEventListener("focus", report);
      window.removeEventListener("pageshow", report);
      window.removeEventListener("blur", reportAfterBlur);
      window.removeEventListener("pagehide", reportHidden);
      send(false);
    };
  }, [bridge]);
}
