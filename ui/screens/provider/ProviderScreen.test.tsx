// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProviderEventHandler, Unsubscribe } from "../../bridge/desktop-bridge";
import type { ProviderProcessSnapshot } from "../../bridge/records";
import { apiKeyWarningText } from "../../profile/api-key-check";
import { LOG_ROW_HEIGHT_PX } from "./logs/log-window";
import { ProviderScreen } from "./ProviderScreen";
import {
  allowedVersion,
  quietBridge,
  renderProviderScreen,
  testProfile,
  validApiKey,
} from "./testing/render-provider-screen";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function toolbarButton(index: number): HTMLButtonElement {
  const button = document.querySelectorAll<HTMLButtonElement>(".toolbar-actions button")[index];
  if (button === undefined) throw new Error("toolbar button missing");
  return button;
}
const startButton = () => toolbarButton(0);
const stopButton = () => toolbarButton(1);
const restartButton = () => toolbarButton(2);
const logText = () => document.querySelector(".log-stream")?.textContent ?? "";

async function settle() {
  // Lets pending bridge answers and the next animation frame reach the view.
  await act(() => new Promise((resolve) => setTimeout(resolve, 40)));
}

// Presses "启动" with the version check held unanswered, so a test can act during "检查版本中"
// and then answer it with `bridge.lastCall("checkDesktopVersion").resolve(...)`.
async function pressStartHeldAtVersionCheck() {
  const bridge = quietBridge();
  const { user } = renderProviderScreen({ bridge });
  await settle();
  bridge.hold("checkDesktopVersion");
  await user.click(startButton());
  await waitFor(() => expect(startButton().textContent).toBe("检查版本中"));
  return { bridge, user };
}

describe("the start button and its neighbours follow the agent's state", () => {
  const connecting: ProviderProcessSnapshot = { status: "running", pid: 7 };
  const ready: ProviderProcessSnapshot = {
    status: "running",
    pid: 7,
    runtime: { status: "ready", acceptingRequests: true },
  };
  const cases: {
    name: string;
    snapshot: ProviderProcessSnapshot;
    lines?: string[];
    label: string;
    enabled: [start: boolean, stop: boolean, restart: boolean];
    tooltips: [start: string, stop: string, restart: string];
  }[] = [
    {
      name: "idle",
      snapshot: { status: "idle" },
      label: "启动",
      enabled: [true, false, true],
      tooltips: ["启动", "停止", "重启并应用"],
    },
    {
      name: "running, connecting",
      snapshot: connecting,
      label: "连接中",
      enabled: [false, true, true],
      tooltips: ["当前状态：连接中 · PID 7", "停止", "重启并应用"],
    },
    {
      name: "running, waiting for orders",
      snapshot: ready,
      label: "Token等单中",
      enabled: [false, true, true],
      tooltips: ["当前状态：Token等单中 · PID 7", "停止", "重启并应用"],
    },
    {
      name: "running, processing a task",
      snapshot: ready,
      lines: ['task.accepted {"activeCount":1}'],
      label: "Token处理中",
      enabled: [false, false, false],
      tooltips: [
        "当前状态：Token处理中 · PID 7",
        "Token处理中，任务完成后可停止",
        "Token处理中，任务完成后可重启",
      ],
    },
    {
      name: "stopped while the process id is still held",
      snapshot: { status: "stopped", pid: 7 },
      label: "启动",
      enabled: [false, false, false],
      tooltips: ["当前状态：已停止 · PID 7", "停止", "重启并应用"],
    },
    {
      name: "crashed",
      snapshot: { status: "crashed", lastExitCode: 3 },
      label: "启动",
      enabled: [true, false, true],
      tooltips: ["启动", "停止", "重启并应用"],
    },
  ];

  it.each(cases)("$name", async ({ snapshot, lines = [], label, enabled, tooltips }) => {
    const { bridge } = renderProviderScreen({
      bridge: quietBridge().answer("getProviderProcessSnapshot", snapshot),
    });
    await settle();
    act(() => {
      for (const line of lines) bridge.emit({ type: "log", stream: "stdout", line });
    });
    await waitFor(() => expect(startButton().textContent).toBe(label));
    const buttons = [startButton(), stopButton(), restartButton()];
    expect(buttons.map((button) => !button.disabled)).toEqual(enabled);
    expect(buttons.map((button) => button.title)).toEqual(tooltips);
    expect(startButton().classList.contains("is-inferring")).toBe(label.startsWith("Token"));
  });

  it("holds start back without an API key and says why", async () => {
    renderProviderScreen({ profile: { apiKey: "" } });
    await settle();
    expect(startButton().disabled).toBe(true);
    expect(startButton().title).toBe("请填写 API 密钥");
    const keyField = screen.getByLabelText("API 密钥");
    expect(keyField.getAttribute("aria-invalid")).toBe("true");
    expect(keyField.classList.contains("input-required-warning")).toBe(true);
    const describedBy = document.getElementById(keyField.getAttribute("aria-describedby") ?? "");
    expect(describedBy?.textContent).toBe("请填写 API 密钥后再启动供应节点");
    expect(describedBy?.getAttribute("role")).toBe("alert");
  });
});

describe("the API key warning", () => {
  it("holds start back with the dialog and the banner, and a corrected key clears the banner", async () => {
    const { bridge, user } = renderProviderScreen({ profile: { apiKey: "sk-wrong-prefix" } });
    await settle();
    await user.click(startButton());

    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.classList.contains("provider-api-key-warning-dialog")).toBe(true);
    expect(within(dialog).getByText(apiKeyWarningText).id).toBe("provider-api-key-warning-message");
    expect(document.querySelector(".error-banner")?.textContent).toBe(apiKeyWarningText);
    expect(bridge.callsOf("startProvider")).toHaveLength(0);

    await user.click(within(dialog).getByRole("button", { name: "我知道了" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();

    const keyField = screen.getByLabelText("API 密钥");
    await user.clear(keyField);
    await user.type(keyField, validApiKey);
    await settle();
    expect(document.querySelector(".error-banner")).toBeNull();
  });

  it("opens the dialog alone when the key field is left", async () => {
    const { user } = renderProviderScreen({ profile: { apiKey: "sk-wrong-prefix" } });
    await settle();
    await user.click(screen.getByLabelText("API 密钥"));
    await user.tab();
    expect(await screen.findByRole("alertdialog")).toBeTruthy();
    await settle();
    expect(document.querySelector(".error-banner")).toBeNull();
  });

  it("holds save back too", async () => {
    const { user, reported } = renderProviderScreen({ profile: { apiKey: "sk-wrong-prefix" } });
    await settle();
    const before = reported.length;
    await user.click(screen.getByRole("button", { name: "保存" }));
    expect(await screen.findByRole("alertdialog")).toBeTruthy();
    expect(reported).toHaveLength(before);
    expect(screen.queryByText("配置已保存")).toBeNull();
  });
});

describe("the desktop version check", () => {
  const tooOld = {
    ...allowedVersion,
    forceUpgrade: true,
    minProviderVersion: "0.7.0",
    downloadUrl: "https://docs.vediz.example/desktop/downloads?from=check",
  };

  it("blocks with the upgrade dialog when the platform asks for a newer version", async () => {
    const { bridge, user } = renderProviderScreen({
      bridge: quietBridge().answer("checkDesktopVersion", tooOld),
    });
    const dialog = await screen.findByRole("alertdialog");
    const message = "当前版本过低，请升级到 0.7.0 以上再连接。";
    expect(document.getElementById("version-upgrade-message")?.textContent).toBe(message);
    expect(dialog.getAttribute("aria-labelledby")).toBe("version-upgrade-title");
    expect(startButton().disabled).toBe(true);
    expect(startButton().title).toBe(message);
    expect(logText()).toContain("桌面端版本 0.6.2 低于最低版本要求，已阻止启动。");
    expect(bridge.lastCall("checkDesktopVersion").args[0]).toEqual({
      providerBaseUrl: "https://provider.vediz.example",
      desktopVersion: "0.6.2",
    });

    await user.click(within(dialog).getByRole("button", { name: "打开下载页面" }));
    expect(bridge.lastCall("openExternalUrl").args).toEqual([tooOld.downloadUrl]);
  });

  it("opens the download page in the browser when the native opener refuses", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const { user } = renderProviderScreen({
      bridge: quietBridge()
        .answer("checkDesktopVersion", { ...tooOld, downloadUrl: "" })
        .fail("openExternalUrl", "external URL is not allowed"),
    });
    await user.click(await screen.findByRole("button", { name: "打开下载页面" }));
    await waitFor(() =>
      expect(open).toHaveBeenCalledWith(
        "https://docs.vediz.example/desktop/downloads",
        "_blank",
        "noopener,noreferrer",
      ),
    );
  });

  it("lets the start go on when the check fails, and logs why", async () => {
    const { bridge, user } = renderProviderScreen({
      bridge: quietBridge().fail("checkDesktopVersion", new Error("connection refused")),
    });
    await settle();
    await user.click(startButton());
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    expect(logText()).toContain("桌面端版本检查失败，继续本地流程：connection refused");
  });

  it("holds the start button while the check before a start is under way", async () => {
    const { bridge } = await pressStartHeldAtVersionCheck();
    expect(startButton().disabled).toBe(true);
    expect(startButton().title).toBe("正在检查桌面端版本");
    expect(bridge.callsOf("startProvider")).toHaveLength(0);

    act(() => bridge.lastCall("checkDesktopVersion").resolve(allowedVersion));
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
  });

  it("starts with the profile as it stands when the check answers", async () => {
    const { bridge, user } = await pressStartHeldAtVersionCheck();

    const keyField = screen.getByLabelText("API 密钥");
    await user.clear(keyField);
    await user.type(keyField, "vdz-live-typed-while-checking");
    const urlField = screen.getByLabelText("推理框架服务 URL");
    await user.clear(urlField);
    await user.type(urlField, "http://127.0.0.1:9911");
    act(() => bridge.lastCall("checkDesktopVersion").resolve(allowedVersion));

    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    const { args } = bridge.lastCall("startProvider").args[0];
    expect(args.slice(1, 3)).toEqual(["--api-key", "vdz-live-typed-while-checking"]);
    expect(args[args.indexOf("--base-url") + 1]).toBe("http://127.0.0.1:9911");
  });

  it.each([
    { name: "emptied", typed: "", banner: undefined },
    { name: "given the wrong prefix", typed: "sk-typed-while-checking", banner: apiKeyWarningText },
  ])("does not start when the key was $name during the check", async ({ typed, banner }) => {
    const { bridge, user } = await pressStartHeldAtVersionCheck();

    const keyField = screen.getByLabelText("API 密钥");
    await user.clear(keyField);
    if (typed !== "") await user.type(keyField, typed);
    act(() => bridge.lastCall("checkDesktopVersion").resolve(allowedVersion));
    await settle();

    expect(bridge.callsOf("startProvider")).toHaveLength(0);
    expect(document.querySelector(".error-banner")?.textContent).toBe(banner);
  });

  it("is skipped when the provider API is blank", async () => {
    const { bridge, user } = renderProviderScreen({ profile: { providerBaseUrl: "  " } });
    await settle();
    await user.click(startButton());
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    expect(bridge.callsOf("checkDesktopVersion")).toHaveLength(0);
  });
});

describe("starting and stopping", () => {
  it("starts the agent with the launch profile and shows a refusal as a crash", async () => {
    const { bridge, user } = renderProviderScreen({
      bridge: quietBridge().fail("startProvider", "provider process is already active"),
    });
    await settle();
    await user.click(startButton());
    await waitFor(() => expect(document.querySelector(".error-banner")).not.toBeNull());

    const request = bridge.lastCall("startProvider").args[0];
    expect(request.controlPath).toBe("provider-agent-control.json");
    expect(request.env).toEqual({ PROVIDER_AGENT_DESKTOP_VERSION: "0.6.2" });
    expect(request.args.slice(0, 5)).toEqual([
      "start",
      "--api-key",
      validApiKey,
      "--model",
      "qwen3.8:27b",
    ]);
    expect(request.args).toContain("--runtime-model-id");
    expect(document.querySelector(".error-banner")?.textContent).toBe(
      "provider process is already active",
    );
    expect(logText()).toContain("正在启动供应 Vediz");
    expect(startButton().disabled).toBe(false);
  });

  it("sends the stop with its reason and logs the request", async () => {
    const { bridge, user } = renderProviderScreen({
      bridge: quietBridge().answer("getProviderProcessSnapshot", { status: "running", pid: 7 }),
    });
    await waitFor(() => expect(stopButton().disabled).toBe(false));
    await user.click(stopButton());
    await waitFor(() => expect(bridge.callsOf("stopProvider")).toHaveLength(1));
    expect(bridge.lastCall("stopProvider").args[0]).toEqual({
      controlPath: "provider-agent-control.json",
      reason: "gui_stop",
    });
    await waitFor(() => expect(startButton().textContent).toBe("停止中"));
    expect(logText()).toContain("已请求停止供应 Vediz：gui_stop");
  });
});

describe("the keyboard focus in the toolbar", () => {
  it("goes from start to stop once the agent runs, and back to start once it has stopped", async () => {
    const bridge = quietBridge();
    const { user } = renderProviderScreen({ bridge });
    await settle();
    bridge.hold("getProviderProcessSnapshot").hold("checkDesktopVersion").hold("startProvider");
    startButton().focus();
    await user.keyboard("{Enter}");

    // While no next step can be taken, the toolbar itself keeps the focus.
    await waitFor(() => expect(startButton().disabled).toBe(true));
    expect(document.activeElement).toBe(document.querySelector(".toolbar"));
    act(() => bridge.lastCall("checkDesktopVersion").resolve(allowedVersion));
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    expect(document.activeElement).toBe(document.querySelector(".toolbar"));
    act(() => bridge.lastCall("startProvider").resolve({ status: "running", pid: 4242 }));
    await waitFor(() => expect(document.activeElement).toBe(stopButton()));

    await user.keyboard("{Enter}");
    await waitFor(() => expect(bridge.callsOf("stopProvider")).toHaveLength(1));
    act(() => bridge.emit({ type: "exited", exitCode: 0 }));
    await waitFor(() => expect(document.activeElement).toBe(startButton()));
  });

  it("stays where the user moved it meanwhile", async () => {
    const bridge = quietBridge();
    const { user } = renderProviderScreen({ bridge });
    await settle();
    bridge.hold("getProviderProcessSnapshot").hold("checkDesktopVersion");
    startButton().focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(startButton().disabled).toBe(true));
    const keyField = screen.getByLabelText("API 密钥");
    await user.click(keyField);

    act(() => bridge.lastCall("checkDesktopVersion").resolve(allowedVersion));
    await waitFor(() => expect(stopButton().disabled).toBe(false));
    expect(document.activeElement).toBe(keyField);
  });
});

describe("restart and apply", () => {
  it("stops a running agent for a model switch and starts again once it has exited", async () => {
    const bridge = quietBridge().answer("getProviderProcessSnapshot", {
      status: "running",
      pid: 7,
    });
    const { user } = renderProviderScreen({ bridge });
    // Restart is enabled while idle too: wait until the running agent is on screen.
    await waitFor(() => expect(stopButton().disabled).toBe(false));
    bridge.hold("getProviderProcessSnapshot");
    const checksBefore = bridge.callsOf("checkDesktopVersion").length;

    await user.click(restartButton());
    // The stop goes out once the restart flow has run its own checks.
    await waitFor(() => expect(bridge.callsOf("stopProvider")).toHaveLength(1));
    expect(bridge.lastCall("stopProvider").args[0].reason).toBe("gui_model_switch");
    await waitFor(() => expect(logText()).toContain("已请求停止供应 Vediz：gui_model_switch"));
    expect(bridge.callsOf("startProvider")).toHaveLength(0);

    act(() => bridge.emit({ type: "exited", exitCode: 0 }));
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    expect(bridge.callsOf("checkDesktopVersion").length).toBe(checksBefore + 1);
  });

  it("waits for the exit while the runtime already reports stopped", async () => {
    const bridge = quietBridge().answer("getProviderProcessSnapshot", {
      status: "running",
      pid: 7,
    });
    const { user } = renderProviderScreen({ bridge });
    await waitFor(() => expect(stopButton().disabled).toBe(false));
    bridge.hold("getProviderProcessSnapshot");

    await user.click(restartButton());
    act(() =>
      bridge.emit({
        type: "runtimeState",
        pid: 7,
        snapshot: { status: "stopped", acceptingRequests: false },
      }),
    );
    await settle();
    expect(bridge.callsOf("startProvider")).toHaveLength(0);

    act(() => bridge.emit({ type: "exited", exitCode: 0 }));
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
  });

  it("acts as start while idle", async () => {
    const { bridge, user } = renderProviderScreen();
    await settle();
    await user.click(restartButton());
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    expect(bridge.callsOf("stopProvider")).toHaveLength(0);
  });
});

describe("the model catalog", () => {
  const catalogOf = (...modelCodes: string[]) =>
    modelCodes.map((modelCode) => ({
      modelCode,
      huggingfaceModelIds: [`org/${modelCode}`],
      runtimeModelMappings: {},
      runtimeModelOptions: {},
    }));

  it("applies only the answer to the latest relay URL", async () => {
    const bridge = quietBridge().hold("getProviderModelCatalog");
    const { user, lastReported } = renderProviderScreen({ bridge });
    await settle();
    await user.click(screen.getByRole("button", { name: "高级配置" }));
    const relayField = screen.getByLabelText("中继 WS");
    await user.clear(relayField);
    await user.type(relayField, "wss://b.example");

    const calls = bridge.callsOf("getProviderModelCatalog");
    const latest = calls[calls.length - 1]!;
    expect(latest.args[0]).toEqual({ gatewayBaseUrl: "https://b.example" });
    act(() => latest.resolve(catalogOf("newest:1b", "newest:2b")));
    await waitFor(() => expect(lastReported()?.modelCode).toBe("newest:1b"));
    act(() => calls[0]!.resolve(catalogOf("stale:9b")));
    await settle();

    expect(lastReported()?.modelCode).toBe("newest:1b");
    expect(logText()).toContain("已从服务器同步模型列表（2 个）");
    expect(logText()).not.toContain("（1 个）");
  });

  it("falls back to the built-in catalog when the sync fails", async () => {
    renderProviderScreen({ bridge: quietBridge().fail("getProviderModelCatalog", "timed out") });
    await waitFor(() =>
      expect(logText()).toContain("服务器模型列表同步失败，继续使用本地默认列表：timed out"),
    );
    expect(screen.getByLabelText("供应模型").textContent).toContain("qwen3.8:27b");
  });
});

describe("the snapshot poll", () => {
  it("drops an answer that an agent event overtook", async () => {
    const bridge = quietBridge().hold("getProviderProcessSnapshot");
    renderProviderScreen({ bridge });
    await waitFor(() => expect(bridge.callsOf("getProviderProcessSnapshot")).toHaveLength(1));
    act(() => bridge.emit({ type: "log", stream: "stdout", line: "agent booting" }));
    act(() => bridge.lastCall("getProviderProcessSnapshot").resolve({ status: "running", pid: 9 }));
    await settle();
    expect(startButton().textContent).toBe("启动");
    expect(stopButton().disabled).toBe(true);
  });

  it("does not poll while a start is on its way", async () => {
    const bridge = quietBridge().hold("startProvider");
    const { user } = renderProviderScreen({ bridge });
    await settle();
    const pollsBefore = bridge.callsOf("getProviderProcessSnapshot").length;
    await user.click(startButton());
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(bridge.callsOf("getProviderProcessSnapshot")).toHaveLength(pollsBefore);

    act(() => bridge.lastCall("startProvider").resolve({ status: "running", pid: 11 }));
    await waitFor(() => expect(startButton().textContent).toBe("连接中"));
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(bridge.callsOf("getProviderProcessSnapshot")).toHaveLength(pollsBefore + 1);
  });
});

describe("while the window is hidden", () => {
  let hidden = false;
  function setHidden(value: boolean) {
    hidden = value;
    document.dispatchEvent(new Event("visibilitychange"));
  }

  it("reports the log stream hidden, skips polls, and catches up when shown", async () => {
    vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
    const { bridge, view } = renderProviderScreen();
    await settle();
    const visibility = () =>
      bridge.callsOf("setProviderLogStreamVisible").map((call) => call.args[0]);
    expect(visibility()).toEqual([true]);

    act(() => setHidden(true));
    const pollsWhileHidden = bridge.callsOf("getProviderProcessSnapshot").length;
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(bridge.callsOf("getProviderProcessSnapshot")).toHaveLength(pollsWhileHidden);
    expect(visibility().at(-1)).toBe(false);

    act(() => setHidden(false));
    expect(visibility().at(-1)).toBe(true);
    expect(bridge.callsOf("getProviderProcessSnapshot")).toHaveLength(pollsWhileHidden + 1);

    view.unmount();
    expect(visibility().at(-1)).toBe(false);
  });
});

describe("editing the profile", () => {
  it("replaces the service URL with the new runtime's own on a runtime switch", async () => {
    const { user, lastReported } = renderProviderScreen({
      profile: { baseUrl: "http://10.0.0.5:9999" },
    });
    await settle();
    expect(document.querySelector(".runtime-framework-notice")).not.toBeNull();
    await user.click(screen.getByLabelText("推理框架"));
    await user.click(screen.getByRole("option", { name: "vLLM" }));

    expect(lastReported()).toMatchObject({ apiFormat: "vllm", baseUrl: "http://127.0.0.1:8000" });
    expect(screen.getByLabelText<HTMLInputElement>("推理框架服务 URL").value).toBe(
      "http://127.0.0.1:8000",
    );
    expect(document.querySelector(".runtime-framework-notice")).toBeNull();
  });

  it("keeps the confirmation for the full time after the latest of two saves", async () => {
    const { reported } = renderProviderScreen();
    await settle();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const save = screen.getByRole("button", { name: "保存" });
      const saved = reported.length;
      act(() => save.click());
      act(() => {
        vi.advanceTimersByTime(1000);
      });
      act(() => save.click());
      act(() => {
        vi.advanceTimersByTime(2599);
      });
      expect(screen.getByText("配置已保存")).toBeTruthy();
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(screen.queryByText("配置已保存")).toBeNull();
      expect(reported).toHaveLength(saved + 2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the log view", () => {
  it("draws the newest lines with their time and stream, keeps 500 and follows them", async () => {
    const scrolledTo: number[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(4321);
    vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation((value) => {
      scrolledTo.push(value);
    });
    const { bridge, user } = renderProviderScreen();
    await settle();
    act(() => {
      for (let line = 1; line <= 620; line += 1) {
        bridge.emit({
          type: "log",
          stream: line % 2 === 0 ? "stderr" : "stdout",
          line: `line ${line}`,
        });
      }
    });
    await waitFor(() => expect(logText()).toContain("line 620"));

    // The view is as tall as the newest 500 rows; only those at its end are drawn.
    expect(document.querySelector<HTMLElement>(".log-rows")!.style.height).toBe(
      `${500 * LOG_ROW_HEIGHT_PX}px`,
    );
    const rows = [...document.querySelectorAll(".log-stream .log-line")];
    expect(rows[0]!.querySelector(".log-text")!.textContent).not.toBe("line 121");
    const last = rows[rows.length - 1]!;
    expect(last.className).toBe("log-line stderr");
    expect([...last.children].map((cell) => cell.textContent)).toEqual([
      expect.stringMatching(/^\d\d:\d\d:\d\d$/),
      "输出",
      "line 620",
    ]);
    expect(scrolledTo.at(-1)).toBe(4321);

    const scrollsBefore = scrolledTo.length;
    await user.click(screen.getByRole("button", { name: "清空" }));
    await waitFor(() => expect(screen.getByText("暂无日志。").className).toBe("empty-log"));
    expect(scrolledTo.length).toBeGreaterThan(scrollsBefore);
  });
});

describe("fields a managed profile file holds", () => {
  it("are read-only and marked, while the others stay editable", async () => {
    const { user, lastReported } = renderProviderScreen({
      managedFields: ["baseUrl", "modelCode", "nodeName", "p2pEnabled"],
    });
    await settle();
    await user.click(screen.getByRole("button", { name: "高级配置" }));

    const baseUrl = screen.getByLabelText<HTMLInputElement>("推理框架服务 URL");
    const nodeName = screen.getByLabelText<HTMLInputElement>("节点名称（默认机器名）");
    expect(baseUrl.readOnly).toBe(true);
    expect(nodeName.readOnly).toBe(true);
    expect(screen.getByRole<HTMLInputElement>("checkbox", { name: /P2P/ }).disabled).toBe(true);
    expect(screen.getAllByText("由配置文件管理")).toHaveLength(4);
    expect(nodeName.getAttribute("aria-describedby")).toBe("provider-nodeName-managed");

    await user.type(nodeName, "x");
    expect(nodeName.value).toBe(testProfile().nodeName);
    const stateFile = screen.getByLabelText<HTMLInputElement>("状态文件");
    expect(stateFile.readOnly).toBe(false);
    await user.type(stateFile, "x");
    expect(lastReported()?.statePath).toBe(`${testProfile().statePath}x`);
  });

  it("start the agent with the file's model and runtime model, whatever the catalog offers", async () => {
    const bridge = quietBridge().answer("getProviderModelCatalog", [
      {
        modelCode: "qwen3.5:9b",
        huggingfaceModelIds: ["Qwen/Qwen3.5-9B"],
        runtimeModelMappings: {},
        runtimeModelOptions: {},
      },
    ]);
    const { user, reported } = renderProviderScreen({
      bridge,
      profile: { modelCode: "custom:1b", runtimeModelId: "my/custom-1b" },
      managedFields: ["modelCode", "runtimeModelId"],
    });
    await settle();
    expect(logText()).toContain("已从服务器同步模型列表（1 个）");
    expect(reported.map((profile) => profile.modelCode)).not.toContain("qwen3.5:9b");

    await user.click(startButton());
    await waitFor(() => expect(bridge.callsOf("startProvider")).toHaveLength(1));
    const { args } = bridge.lastCall("startProvider").args[0];
    expect(args.slice(args.indexOf("--model"), args.indexOf("--model") + 2)).toEqual([
      "--model",
      "custom:1b",
    ]);
    expect(args[args.indexOf("--runtime-model-id") + 1]).toBe("my/custom-1b");
  });
});

describe("the screen's life", () => {
  it("checks the version once and keeps one subscription when mounted twice in development", async () => {
    const bridge = quietBridge();
    render(
      <StrictMode>
        <ProviderScreen bridge={bridge} initialProfile={testProfile()} onProfileChange={() => {}} />
      </StrictMode>,
    );
    await settle();
    expect(bridge.callsOf("checkDesktopVersion")).toHaveLength(1);
    expect(bridge.handlers.size).toBe(1);
    expect(logText().match(/已从服务器同步模型列表/g)).toHaveLength(1);
  });

  it("undoes a subscription that completes after the screen has gone", async () => {
    const bridge = quietBridge();
    let complete: () => void = () => {};
    bridge.subscribeProviderEvents = (handler: ProviderEventHandler) => {
      bridge.handlers.add(handler);
      const unsubscribe: Unsubscribe = async () => {
        bridge.handlers.delete(handler);
      };
      return new Promise((resolve) => (complete = () => resolve(unsubscribe)));
    };
    const { view } = renderProviderScreen({ bridge });
    view.unmount();
    await act(async () => complete());
    expect(bridge.handlers.size).toBe(0);
    expect(bridge.callsOf("getProviderProcessSnapshot")).toHaveLength(0);
  });
});
