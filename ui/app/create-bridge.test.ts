import { describe, expect, it } from "vitest";
import { NativeBridge } from "../bridge/native-bridge";
import { BrowserBridge } from "../browser/browser-bridge";
import { createDesktopBridge } from "./create-bridge";

describe("createDesktopBridge", () => {
  it("uses the browser stand-in without the host's interface object", async () => {
    const bridge = createDesktopBridge({});
    expect(bridge).toBeInstanceOf(BrowserBridge);
    expect(await bridge.getDefaultNodeName()).toBe("browser-host");
  });

  it("uses the native bridge over the interface object when the host installed one", async () => {
    const host = {
      invoke: (command: string) => Promise.resolve(`answer to ${command}`),
      registerCallback: () => 1,
      unregisterListener: () => {},
    };
    const bridge = createDesktopBridge({ __VEDIZ_HOST__: host });
    expect(bridge).toBeInstanceOf(NativeBridge);
    expect(await bridge.getDefaultNodeName()).toBe("answer to provider_default_node_name");
  });
});
