import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { createDesktopBridge } from "./create-bridge";
import { applyThemeMode, readStoredThemeMode } from "./theme/theme-mode";
import { ThemeProvider } from "./theme/ThemeProvider";
import "./styles.css";

// The first step of the page start. The document's inline script has already done the same
// before the first frame; this is the one the rest of the page's theme code stands on.
applyThemeMode(readStoredThemeMode());

const rootElement = document.getElementById("root");
if (rootElement === null) throw new Error("missing root element");

const bridge = createDesktopBridge();
createRoot(rootElement).render(
  <StrictMode>
    <ThemeProvider>
      <AppRoot bridge={bridge} />
    </ThemeProvider>
  </StrictMode>,
);
