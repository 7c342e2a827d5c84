import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { readDeploymentSettings } from "./deployment-settings";
import { deploymentSettings } from "./settings";

const valid = {
  applicationIdentifier: "com.example.app",
  providerApiBaseUrl: "https://provider.example",
  relayWebSocketUrl: "wss://gateway.example",
  gatewayBaseUrl: "https://gateway.example",
  downloadsPageUrl: "https://docs.example/downloads",
  apiKeyPrefix: "abc",
};

describe("readDeploymentSettings", () => {
  it("compiles the repository's settings file into the page unchanged", () => {
    const file = new URL("../../assets/deployment.json", import.meta.url);
    expect(deploymentSettings).toEqual(
      readDeploymentSettings(JSON.parse(readFileSync(file, "utf8")), "file"),
    );
  });

  it("takes the six settings and nothing else", () => {
    expect(readDeploymentSettings({ ...valid, comment: "ignored" }, "file")).toEqual(valid);
  });

  it.each([
    {
      name: "a missing setting",
      parsed: { ...valid, gatewayBaseUrl: undefined },
      message: 'file: deployment setting "gatewayBaseUrl" must be a non-empty string',
    },
    {
      name: "a blank setting",
      parsed: { ...valid, downloadsPageUrl: "  " },
      message: 'file: deployment setting "downloadsPageUrl" must be a non-empty string',
    },
    {
      name: "a setting that is not text",
      parsed: { ...valid, relayWebSocketUrl: 1 },
      message: 'file: deployment setting "relayWebSocketUrl" must be a non-empty string',
    },
    {
      name: "a key prefix of another form",
      parsed: { ...valid, apiKeyPrefix: "AB1" },
      message: 'file: deployment setting "apiKeyPrefix" must be three lower-case letters',
    },
    {
      name: "a list instead of an object",
      parsed: [valid],
      message: "file: expected a JSON object of deployment settings",
    },
  ])("refuses $name", ({ parsed, message }) => {
    expect(() => readDeploymentSettings(parsed, "file")).toThrow(new Error(message));
  });
});
