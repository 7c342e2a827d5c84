import { describe, expect, it } from "vitest";
import { BrowserBridge } from "./browser-bridge";
import { noStartAtLoginText, unattendedSettingsStorageKey } from "./browser-unattended";

describe("the unattended settings in a browser", () => {
  const storage = () => {
    const kept = new Map<string, string>();
    return {
      kept,
      getItem: (key: string) => kept.get(key) ?? null,
      setItem: (key: string, value: string) => void kept.set(key, value),
    };
  };

  it("keeps resuming in page storage and has no start at login", async () => {
    const kept = storage();
    const bridge = new BrowserBridge({ storage: kept });
    expect(await bridge.loadUnattendedSettings()).toEqual({
      resumeLending: true,
      startAtLogin: null,
    });
    expect(await bridge.saveUnattendedSettings({ resumeLending: false })).toEqual({
      resumeLending: false,
      startAtLogin: null,
    });
    expect(await new BrowserBridge({ storage: kept }).loadUnattendedSettings()).toEqual({
      resumeLending: false,
      startAtLogin: null,
    });
    await expect(
      bridge.saveUnattendedSettings({ resumeLending: true, startAtLogin: true }),
    ).rejects.toThrow(noStartAtLoginText);
    expect((await bridge.loadUnattendedSettings()).resumeLending).toBe(false);
  });

  it("reports a broken entry instead of taking the defaults", async () => {
    const kept = storage();
    kept.setItem(unattendedSettingsStorageKey, '{"resumeLending": "no"}');
    await expect(new BrowserBridge({ storage: kept }).loadUnattendedSettings()).rejects.toThrow(
      "自动运行设置无效",
    );
  });
});
