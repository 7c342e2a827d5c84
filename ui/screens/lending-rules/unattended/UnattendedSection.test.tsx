// @vitest-environment jsdom
import { cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { UnattendedSettings } from "../../../bridge/unattended-settings";
import { renderRulesScreen, rulesBridge } from "../testing/render-rules-screen";

afterEach(cleanup);

const startAtLogin = () => screen.queryByRole("switch", { name: "登录系统时自动启动" });
const resumeLending = () => screen.getByRole("switch", { name: "重启后自动恢复出借" });

async function switchesReady() {
  await waitFor(() => expect(resumeLending()).toHaveProperty("disabled", false));
}

describe("the unattended switches on the rules page", () => {
  it("shows what the native side holds and changes each switch at once, on its own", async () => {
    const bridge = rulesBridge().answer("loadUnattendedSettings", {
      resumeLending: true,
      startAtLogin: false,
    });
    const { user } = renderRulesScreen(bridge);
    await switchesReady();
    expect(startAtLogin()).toHaveProperty("checked", false);
    expect(resumeLending()).toHaveProperty("checked", true);

    await user.click(startAtLogin()!);
    await waitFor(() => expect(startAtLogin()).toHaveProperty("checked", true));
    await user.click(resumeLending());
    await waitFor(() => expect(resumeLending()).toHaveProperty("checked", false));

    // The start entry is asked for only by its own switch; neither touches the rules file.
    expect(bridge.callsOf("saveUnattendedSettings").map((call) => call.args[0])).toEqual([
      { resumeLending: true, startAtLogin: true },
      { resumeLending: false },
    ]);
    expect(bridge.callsOf("saveLendingRules")).toEqual([]);
  });

  it("has no start-at-login switch where the host cannot start at login", async () => {
    renderRulesScreen(
      rulesBridge().answer("loadUnattendedSettings", { resumeLending: false, startAtLogin: null }),
    );
    await switchesReady();
    expect(resumeLending()).toHaveProperty("checked", false);
    expect(startAtLogin()).toBeNull();
  });

  it("shows a refusal word for word and springs back to what the native side holds", async () => {
    const holds: UnattendedSettings = { resumeLending: true, startAtLogin: false };
    const refusal = "cannot write /home/user/.config/autostart/com.brindle.vediz.desktop: 权限不够";
    const bridge = rulesBridge()
      .answer("loadUnattendedSettings", () => holds)
      .fail("saveUnattendedSettings", new Error(refusal));
    const { user } = renderRulesScreen(bridge);
    await switchesReady();
    await user.click(startAtLogin()!);
    await waitFor(() => expect(screen.getByText(refusal)).toBeTruthy());
    await waitFor(() => expect(startAtLogin()).toHaveProperty("checked", false));
    expect(startAtLogin()).toHaveProperty("disabled", false);
  });

  it("reports a settings file it cannot read and lets a switch replace it", async () => {
    const broken =
      "/home/user/.config/com.brindle.vediz/unattended-settings.json: 自动运行设置无效";
    const bridge = rulesBridge()
      .fail("loadUnattendedSettings", new Error(broken))
      .answer("saveUnattendedSettings", { resumeLending: false, startAtLogin: true });
    const { user } = renderRulesScreen(bridge);
    await waitFor(() => expect(screen.getByText(new RegExp(broken))).toBeTruthy());
    expect(startAtLogin()).toBeNull();
    await switchesReady();
    await user.click(resumeLending());
    await waitFor(() => expect(startAtLogin()).toHaveProperty("checked", true));
    expect(screen.queryByText(new RegExp(broken))).toBeNull();
    expect(bridge.lastCall("saveUnattendedSettings").args[0]).toEqual({ resumeLending: false });
  });
});
