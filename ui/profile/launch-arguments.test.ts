import { describe, expect, it } from "vitest";
import { deploymentSettings } from "../deployment/settings";
import {
  buildAgentEnvironment,
  buildStartArguments,
  controlPathOf,
  pushNumericFlag,
  pushTextFlag,
  runtimeBaseUrlOf,
} from "./launch-arguments";
import { createDefaultProfile, type ProviderProfile } from "./provider-profile";

const launchProfile: ProviderProfile = {
  ...createDefaultProfile("desk-01"),
  apiKey: " vdz-key ",
  runtimeModelId: "Qwen/Qwen3.8-27B",
};

describe("buildStartArguments", () => {
  it("builds the full list of a default profile with a key", () => {
    expect(buildStartArguments(launchProfile, "provider-agent-control.json")).toEqual([
      "start",
      "--api-key",
      "vdz-key",
      "--model",
      "qwen3.8:27b",
      "--api-format",
      "unsloth",
      "--base-url",
      "http://127.0.0.1:8888",
      "--runtime-model-id",
      "Qwen/Qwen3.8-27B",
      "--node-name",
      "desk-01",
      "--provider-base-url",
      deploymentSettings.providerApiBaseUrl,
      "--relay-ws-url",
      deploymentSettings.relayWebSocketUrl,
      "--state-path",
      "provider-agent-state.json",
      "--log-level",
      "info",
      "--max-p2p-connections",
      "8",
      "--max-total-concurrency",
      "1",
      "--supervisor-control-path",
      "provider-agent-control.json",
    ]);
  });

  const argsOf = (changes: Partial<ProviderProfile>, controlPath = "c.json") =>
    buildStartArguments({ ...launchProfile, ...changes }, controlPath);

  it.each([
    {
      name: "log level default omits the flag",
      changes: { logLevel: "" },
      absent: ["--log-level"],
    },
    {
      name: "cleared limits send no flag",
      changes: { maxP2pConnections: undefined, maxTotalConcurrency: undefined },
      absent: ["--max-p2p-connections", "--max-total-concurrency"],
    },
    {
      name: "blank optional texts send no flag",
      changes: {
        runtimeModelId: " ",
        nodeName: "",
        providerBaseUrl: "  ",
        relayWsUrl: "",
        statePath: " ",
      },
      absent: [
        "--runtime-model-id",
        "--node-name",
        "--provider-base-url",
        "--relay-ws-url",
        "--state-path",
      ],
    },
  ])("$name", ({ changes, absent }) => {
    const args = argsOf(changes);
    for (const flag of absent) expect(args).not.toContain(flag);
  });

  it.each([
    {
      name: "a total concurrency of 7 is sent as 2",
      changes: { maxTotalConcurrency: 7 },
      flag: "--max-total-concurrency",
      value: "2",
    },
    {
      name: "a fractional P2P limit is truncated",
      changes: { maxP2pConnections: 12.8 },
      flag: "--max-p2p-connections",
      value: "12",
    },
    {
      name: "the runtime is resolved",
      changes: { apiFormat: " LMStudio " },
      flag: "--api-format",
      value: "lmstudio",
    },
    {
      name: "the runtime key is trimmed",
      changes: { runtimeApiKey: " rk " },
      flag: "--runtime-api-key",
      value: "rk",
    },
    {
      name: "the older URL name is used without baseUrl",
      changes: { baseUrl: undefined, ollamaBaseUrl: " http://old:11434 " },
      flag: "--base-url",
      value: "http://old:11434",
    },
    {
      name: "the control path is trimmed",
      changes: {},
      controlPath: "  c.json ",
      flag: "--supervisor-control-path",
      value: "c.json",
    },
  ])("$name", ({ changes, controlPath, flag, value }) => {
    const args = argsOf(changes, controlPath);
    expect(args[args.indexOf(flag) + 1]).toBe(value);
  });

  it("places the P2P switch, without a value, before the limits", () => {
    const args = argsOf({ p2pEnabled: true });
    expect(args.slice(args.indexOf("--p2p-enabled"), args.indexOf("--p2p-enabled") + 2)).toEqual([
      "--p2p-enabled",
      "--max-p2p-connections",
    ]);
  });

  it("appends key and model even when blank, leaving the refusal to the checks", () => {
    expect(argsOf({ apiKey: " ", modelCode: "" }).slice(0, 5)).toEqual([
      "start",
      "--api-key",
      "",
      "--model",
      "",
    ]);
  });

  it("raises for a runtime outside the table", () => {
    expect(() => argsOf({ apiFormat: "ollama" })).toThrow("不支持此推理框架");
  });
});

describe("pushTextFlag and pushNumericFlag", () => {
  it.each([
    { value: " x ", expected: ["--f", "x"] },
    { value: "  ", expected: [] },
    { value: undefined, expected: [] },
  ])("text $value gives $expected", ({ value, expected }) => {
    const args: string[] = [];
    pushTextFlag(args, "--f", value);
    expect(args).toEqual(expected);
  });

  it.each([
    { value: 1000, expected: ["--n", "1000"] },
    { value: 5000, expected: ["--n", "1000"] },
    { value: 0, expected: ["--n", "1"] },
    { value: "8", expected: [] },
    { value: Number.NaN, expected: [] },
    { value: undefined, expected: [] },
  ])("number $value gives $expected", ({ value, expected }) => {
    const args: string[] = [];
    pushNumericFlag(args, "--n", value, "maxP2pConnections");
    expect(args).toEqual(expected);
  });
});

describe("runtimeBaseUrlOf", () => {
  it.each([
    { baseUrl: "http://a", ollamaBaseUrl: "http://b", expected: "http://a" },
    { baseUrl: "", ollamaBaseUrl: "http://b", expected: "" },
    { baseUrl: undefined, ollamaBaseUrl: "http://b", expected: "http://b" },
    { baseUrl: undefined, ollamaBaseUrl: undefined, expected: undefined },
  ])(
    "baseUrl $baseUrl, older $ollamaBaseUrl: $expected",
    ({ baseUrl, ollamaBaseUrl, expected }) => {
      expect(runtimeBaseUrlOf({ ...launchProfile, baseUrl, ollamaBaseUrl })).toBe(expected);
    },
  );
});

describe("buildAgentEnvironment", () => {
  it.each([
    ["0.6.2", { PROVIDER_AGENT_DESKTOP_VERSION: "0.6.2" }],
    [" v0.6.2 ", { PROVIDER_AGENT_DESKTOP_VERSION: "0.6.2" }],
    ["vv1", { PROVIDER_AGENT_DESKTOP_VERSION: "v1" }],
    ["V0.6.2", { PROVIDER_AGENT_DESKTOP_VERSION: "V0.6.2" }],
    ["v", {}],
    ["  ", {}],
  ])("%j gives %j", (version, environment) => {
    expect(buildAgentEnvironment(version)).toEqual(environment);
  });
});

describe("controlPathOf", () => {
  it.each([
    { id: "provider-local", path: " D:/c.json ", expected: "D:/c.json" },
    { id: "provider-local", path: "  ", expected: "provider-local-provider-control.json" },
    { id: "other", path: "", expected: "other-provider-control.json" },
  ])("$id with $path gives $expected", ({ id, path, expected }) => {
    const profile = { ...launchProfile, id, supervisorControlPath: path };
    expect(controlPathOf(profile)).toBe(expected);
    const args = buildStartArguments(profile, controlPathOf(profile));
    expect(args.slice(-2)).toEqual(["--supervisor-control-path", expected]);
  });
});
