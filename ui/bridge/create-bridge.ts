import { BrowserBridge } from "./browser-bridge";
import type { DesktopBridge } from "./desktop-bridge";
import { findHostInterface } from "./host-interface";
import { NativeBridge } from "./native-bridge";

/** The native bridge inside the window host, the browser stand-in anywhere else. */
export function createDesktopBridge(scope: object = globalThis): DesktopBridge {
  const host = findHostInterface(scope);
  return host === undefined ? new BrowserBridge() : new NativeBridge(host);
}
