import { describe, expect, it } from "vitest";
import type { HostEventRecord, HostInterface } from "./host-interface";
import { NativeBridge } from "./native-bridge";
import { ReplyShapeError } from "./reply-reader";

/** A host that answers every command with `reply` and records what it was asked. */
function hostAnswering(reply: unknown) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const host: HostInterface = {
    invoke: (command, args) => {
      calls.push({ command, args });
      return Promise.resolve(reply);
    },
    registerCallback: (_callback: (record: HostEventRecord) => void) => 1,
    unregisterListener: () => {},
  };
  return { calls, bridge: new NativeBridge(host) };
}

describe("the unattended settings through the native commands", () => {
  it("sends startAtLogin only when the page asks to change it", async () => {
    const { calls, bridge } = hostAnswering({ resumeLending: false, startAtLogin: true });
    await bridge.saveUnattendedSettings({ resumeLending: false });
    await bridge.saveUnattendedSettings({ resumeLending: true, startAtLogin: false });
    expect(await bridge.loadUnattendedSettings()).toEqual({
      resumeLending: false,
      startAtLogin: true,
    });
    expect(calls).toEqual([
      { command: "unattended_settings_save", args: { settings: { resumeLending: false } } },
      {
        command: "unattended_settings_save",
        args: { settings: { resumeLending: true, startAtLogin: false } },
      },
      { command: "unattended_settings_load", args: {} },
    ]);
  });

  it.each([
    [{ resumeLending: true, startAtLogin: null }, null],
    [{ resumeLending: "true", startAtLogin: null }, "`resumeLending`"],
    [{ resumeLending: true }, "`startAtLogin`"],
    [{ resumeLending: true, startAtLogin: 0 }, "`startAtLogin`"],
    [null, "自动运行设置回复无效"],
  ])("reads the reply %j strictly", async (reply, refusal) => {
    const { bridge } = hostAnswering(reply);
    const loading = bridge.loadUnattendedSettings();
    if (refusal === null) {
      await expect(loading).resolves.toEqual(reply);
    } else {
      await expect(loading).rejects.toBeInstanceOf(ReplyShapeError);
      await expect(loading).rejects.toThrow(refusal);
    }
  });
});
