// @vitest-environment jsdom
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { LendingSnapshot } from "../../bridge/lending-records";
import { pausedSnapshot, quietSnapshot } from "../../bridge/testing/lending-fixtures";
import { formatLocalMoment } from "../../text/local-moment";
import { quietBridge, renderProviderScreen } from "./testing/render-provider-screen";

afterEach(cleanup);

function toolbarButton(index: number): HTMLButtonElement {
  const button = document.querySelectorAll<HTMLButtonElement>(".toolbar-actions button")[index];
  if (button === undefined) throw new Error("toolbar button missing");
  return button;
}
const startButton = () => toolbarButton(0);
const stopButton = () => toolbarButton(1);
const restartButton = () => toolbarButton(2);
const pauseLine = () => document.querySelector(".toolbar-pause")?.textContent ?? "";
const logText = () => document.querySelector(".log-stream")?.textContent ?? "";

async function settle() {
  await act(() => new Promise((resolve) => setTimeout(resolve, 40)));
}

const paused = (fields: Partial<LendingSnapshot> = {}): LendingSnapshot => ({
  ...pausedSnapshot(),
  resumeAt: "2026-12-19T00:00:00Z",
  ...fields,
});

describe("the toolbar while lending is paused", () => {
  it.each([
    { name: "not lending", snapshot: quietSnapshot(), label: "启动", start: true, stop: false },
    {
      name: "lending, before the agent reports",
      snapshot: { ...quietSnapshot(), phase: "lending" as const },
      label: "启动",
      start: true,
      stop: false,
    },
    { name: "paused", snapshot: paused(), label: "已暂停出借", start: false, stop: true },
  ])("$name: start reads $label", async ({ snapshot, label, start, stop }) => {
    const bridge = quietBridge().answer("getLendingSnapshot", snapshot);
    renderProviderScreen({ bridge });
    await settle();
    expect(startButton().textContent).toBe(label);
    expect(startButton().disabled).toBe(!start);
    expect(stopButton().disabled).toBe(!stop);
  });

  it("says why and when it resumes, in local time, and keeps restart back", async () => {
    const bridge = quietBridge().answer("getLendingSnapshot", paused());
    renderProviderScreen({ bridge });
    await settle();
    expect(pauseLine()).toBe(
      "检测到正在运行的程序：game.exe；显卡温度或功耗达到上限：NVIDIA GeForce RTX 4090" +
        `将于 ${formatLocalMoment("2026-12-19T00:00:00Z")} 恢复出借`,
    );
    expect(startButton().title).toBe(
      "已暂停出借：检测到正在运行的程序：game.exe；显卡温度或功耗达到上限：NVIDIA GeForce RTX 4090",
    );
    expect(restartButton().disabled).toBe(true);
  });

  it("follows the engine's events: a rule turning, then letting go", async () => {
    const bridge = quietBridge()
      .answer("getLendingSnapshot", { ...quietSnapshot(), phase: "lending" })
      .answer("getProviderProcessSnapshot", {
        status: "running",
        pid: 7,
        runtime: { status: "ready", acceptingRequests: true },
      });
    renderProviderScreen({ bridge });
    await waitFor(() => expect(startButton().textContent).toBe("Token等单中"));

    const idleInput = { code: "idle_input" as const, text: "检测到键盘或鼠标操作" };
    act(() =>
      bridge.emit({ type: "lending", ...paused({ reasons: [idleInput], resumeAt: null }) }),
    );
    expect(startButton().textContent).toBe("已暂停出借");
    expect(startButton().className).toBe("button-primary");
    expect(pauseLine()).toBe("检测到键盘或鼠标操作");
    // The agent is still on its way out, and stop stays at hand.
    expect(stopButton().disabled).toBe(false);

    act(() => bridge.emit({ type: "lending", ...quietSnapshot(), phase: "lending" }));
    expect(pauseLine()).toBe("");
    expect(startButton().textContent).toBe("Token等单中");
  });

  it("stops while paused with no agent: lending ends, and nothing waits for an exit", async () => {
    const bridge = quietBridge()
      .answer("getLendingSnapshot", paused())
      .answer("stopProvider", { status: "idle" });
    const { user } = renderProviderScreen({ bridge });
    await settle();
    bridge.answer("getLendingSnapshot", quietSnapshot());
    await user.click(stopButton());
    await waitFor(() => expect(bridge.callsOf("stopProvider")).toHaveLength(1));
    expect(bridge.lastCall("stopProvider").args[0].reason).toBe("gui_stop");
    expect(logText()).toContain("已请求停止供应 Vediz：gui_stop");
    // The stop's answer is followed by a fresh look at the engine, even if its event is lost.
    await waitFor(() => expect(startButton().textContent).toBe("启动"));
    expect(startButton().disabled).toBe(false);
    expect(bridge.callsOf("getLendingSnapshot")).toHaveLength(2);
  });

  it("starts while a rule holds: no agent, back to the status as it was, and paused", async () => {
    const bridge = quietBridge()
      .answer("getLendingSnapshot", quietSnapshot())
      .answer("startProvider", { status: "idle" });
    const { user } = renderProviderScreen({ bridge });
    await settle();
    bridge.answer("getLendingSnapshot", paused());
    await user.click(startButton());
    await waitFor(() => expect(startButton().textContent).toBe("已暂停出借"));
    expect(stopButton().disabled).toBe(false);
    // Ended elsewhere (the tray's stop), the start is offered again rather than "starting".
    act(() => bridge.emit({ type: "lending", ...quietSnapshot() }));
    expect(startButton().textContent).toBe("启动");
  });

  it("drops a fetched state that an event overtook", async () => {
    const bridge = quietBridge();
    renderProviderScreen({ bridge });
    await settle();
    const fetch = bridge.lastCall("getLendingSnapshot");
    act(() => bridge.emit({ type: "lending", ...paused() }));
    await act(async () => fetch.resolve(quietSnapshot()));
    expect(startButton().textContent).toBe("已暂停出借");
  });

  it("logs an engine it cannot ask", async () => {
    renderProviderScreen({ bridge: quietBridge().fail("getLendingSnapshot", "unknown command") });
    await waitFor(() => expect(logText()).toContain("读取出借状态失败：unknown command"));
  });
});
