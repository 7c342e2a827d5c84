import type { DesktopBridge } from "../bridge/desktop-bridge";
import { findHostInterface } from "../bridge/host-interface";
import { NativeBridge } from "../bridge/native-bridge";
import { BrowserBridge } from "../browser/browser-bridge";

/** The native bridge inside the window host, the browser stand-in anywhere else. */
export function createDesktopBridge(scope: object = globalThis): DesktopBridge {
  const host = findHostInterface(scope);
  return host === undefined ? new BrowserBridge() : new NativeBridge(host);
}
