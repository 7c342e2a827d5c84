import { describe, expect, it } from "vitest";
import type { ProviderDesktopVersionCheckPayload } from "../bridge/records";
import { buildUpgradePrompt, upgradePromptFromVersionCheck } from "./upgrade-prompt";

const downloadsPageUrl = "https://docs.example/dl";
const allowed: ProviderDesktopVersionCheckPayload = {
  component: "desktop",
  currentVersion: "0.6.2",
  minimumVersion: "",
  minProviderVersion: "",
  upgradeRequired: false,
  forceUpgrade: false,
  downloadUrl: "",
};

describe("upgradePromptFromVersionCheck", () => {
  it("asks for nothing while the version is allowed", () => {
    expect(upgradePromptFromVersionCheck(allowed, "startup", downloadsPageUrl)).toBeUndefined();
  });

  it.each([
    {
      name: "a forced upgrade naming only the provider minimum",
      payload: {
        ...allowed,
        forceUpgrade: true,
        minProviderVersion: "0.7.0",
        downloadUrl: "https://dl.example/new",
      },
      prompt: {
        message: "当前版本过低，请升级到 0.7.0 以上再连接。",
        minimumVersion: "0.7.0",
        downloadUrl: "https://dl.example/new",
        source: "start",
      },
    },
    {
      name: "a required upgrade preferring the desktop minimum",
      payload: {
        ...allowed,
        upgradeRequired: true,
        minimumVersion: "0.6.5",
        minProviderVersion: "0.7.0",
      },
      prompt: {
        message: "当前版本过低，请升级到 0.6.5 以上再连接。",
        minimumVersion: "0.6.5",
        downloadUrl: downloadsPageUrl,
        source: "start",
      },
    },
    {
      name: "an upgrade without any version",
      payload: { ...allowed, upgradeRequired: true },
      prompt: {
        message: "当前版本过低，请升级后再连接。",
        downloadUrl: downloadsPageUrl,
        source: "start",
      },
    },
  ])("$name", ({ payload, prompt }) => {
    expect(upgradePromptFromVersionCheck(payload, "start", downloadsPageUrl)).toEqual(prompt);
  });
});

describe("buildUpgradePrompt", () => {
  it("replaces an empty download address by the downloads page", () => {
    const prompt = buildUpgradePrompt(
      { message: "m", downloadUrl: "", source: "provider-log" },
      downloadsPageUrl,
    );
    expect(prompt).toEqual({ message: "m", downloadUrl: downloadsPageUrl, source: "provider-log" });
  });
});
