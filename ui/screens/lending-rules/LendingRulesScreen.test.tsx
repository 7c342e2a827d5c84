// @vitest-environment jsdom
import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { LendingPauseDuration, LendingRulesDocument } from "../../bridge/lending-records";
import { everyRuleOn, pausedSnapshot, quietSnapshot } from "../../bridge/testing/lending-fixtures";
import { formatLocalMoment } from "../../text/local-moment";
import { LendingRulesScreen } from "./LendingRulesScreen";
import { renderRulesScreen, rulesBridge, rulesFile } from "./testing/render-rules-screen";

afterEach(cleanup);

const saveButton = () => screen.getByRole("button", { name: "保存规则" });
const livePanel = () => screen.getByRole("region", { name: "实时状态" });

async function loaded() {
  await waitFor(() => expect(screen.getByLabelText("闲置分钟数")).toHaveProperty("value", "5"));
}

describe("editing and saving the rules", () => {
  it("sends every edit in one document, with the pause the file holds at the time", async () => {
    const { bridge, user } = renderRulesScreen();
    await loaded();

    // Schedule: the first window moves to Wednesday, the second runs to 23:30, a third is added.
    await user.click(screen.getByRole("button", { name: /^时段 1/ }));
    await user.click(screen.getByRole("option", { name: "周三" }));
    const secondEnd = screen.getByLabelText("结束", { selector: "#lending-window-1-end" });
    await user.clear(secondEnd);
    await user.type(secondEnd, "23:30");
    expect(document.getElementById("lending-window-1-note")?.textContent).toBe("");
    await user.click(screen.getByRole("button", { name: "添加时段" }));
    await user.click(screen.getByRole("button", { name: "删除时段 1" }));

    const minutes = screen.getByLabelText("闲置分钟数");
    await user.clear(minutes);
    await user.type(minutes, "12");

    await user.click(screen.getByRole("button", { name: "删除程序 game.exe" }));
    const name = screen.getByLabelText("程序名");
    await user.type(name, " Steam.exe {Enter}");
    await user.type(name, "steam{Enter}");
    await user.click(screen.getByRole("switch", { name: /使用电池供电时不出借/ }));
    const temperature = screen.getByLabelText("温度上限（°C）");
    await user.clear(temperature);
    await user.type(temperature, "75");
    expect(screen.getByText("有未保存的更改")).toBeTruthy();

    // The tray paused lending while the form was open.
    bridge.answer("loadLendingRules", {
      file: rulesFile,
      rules: { ...everyRuleOn(), pause: { mode: "indefinite" } },
      error: null,
    });
    await user.click(saveButton());
    await waitFor(() => expect(screen.getByText("规则已保存")).toBeTruthy());

    const expected: LendingRulesDocument = {
      version: 1,
      schedule: {
        enabled: true,
        windows: [
          { day: "friday", start: "22:00", end: "23:30" },
          { day: "saturday", start: "09:00", end: "17:00" },
        ],
      },
      idle: { enabled: true, minutes: 12 },
      programs: { enabled: true, names: ["Steam.exe"], notWhileFullScreen: true },
      battery: { enabled: false },
      gpu: { enabled: true, temperatureCelsius: 75, powerPercent: 90 },
      pause: { mode: "indefinite" },
    };
    expect(bridge.callsOf("saveLendingRules").map((call) => call.args)).toEqual([[expected]]);
    // The pause the file held is the one shown now.
    expect(screen.getByText("已暂停，直到手动恢复")).toBeTruthy();
    // Typed key by key, which a loaded machine takes its time over.
  }, 30_000);

  it.each([
    { start: "22:00", end: "06:00", note: "跨越午夜，到次日结束" },
    { start: "08:00", end: "08:00", note: "全天" },
    { start: "08:00", end: "18:00", note: "" },
  ])("says how a window from $start to $end runs: '$note'", async ({ start, end, note }) => {
    const rules = everyRuleOn();
    rules.schedule.windows = [{ day: "sunday", start, end }];
    renderRulesScreen(rulesBridge(rules));
    await loaded();
    expect(document.getElementById("lending-window-0-note")?.textContent).toBe(note);
    const startField = screen.getByLabelText("开始");
    expect(startField.getAttribute("aria-describedby")).toBe("lending-window-0-note");
  });

  it("shows the native side's refusal word for word and keeps the edits", async () => {
    const refusal = "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 0";
    const { user } = renderRulesScreen(rulesBridge().fail("saveLendingRules", refusal));
    await loaded();
    const minutes = screen.getByLabelText("闲置分钟数");
    await user.clear(minutes);
    await user.type(minutes, "0");
    expect(minutes.getAttribute("aria-invalid")).toBe("true");
    await user.click(saveButton());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(refusal));
    expect(minutes).toHaveProperty("value", "0");
    expect(screen.getByText("有未保存的更改")).toBeTruthy();
  });

  it("says which rules file cannot be read and why, and a save replaces it", async () => {
    const why = `${rulesFile}：第 2 行：缺少 “}”`;
    const bridge = rulesBridge().answer("loadLendingRules", {
      file: rulesFile,
      rules: null,
      error: why,
    });
    const { user } = renderRulesScreen(bridge);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("出借规则文件无法读取，出借保持暂停");
    expect(alert.textContent).toContain(`文件：${rulesFile}`);
    expect(alert.textContent).toContain(`原因：${why}`);
    expect(alert.textContent).toContain("保存规则会替换这个文件");
    // The form offers the rules of no file at all: every rule off.
    expect(screen.getByRole("switch", { name: /只在以下时段出借/ })).toHaveProperty(
      "checked",
      false,
    );

    await user.click(saveButton());
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(bridge.lastCall("saveLendingRules").args[0].idle).toEqual({
      enabled: false,
      minutes: 3,
    });
  });
});

describe("the live panel", () => {
  it("draws a reading of every kind, each rule's verdict and the next change", async () => {
    renderRulesScreen(rulesBridge().answer("getLendingSnapshot", pausedSnapshot()));
    await loaded();
    await waitFor(() => expect(within(livePanel()).getByText("已暂停出借")).toBeTruthy());
    const text = livePanel().textContent;
    for (const shown of [
      "已 12 分 34 秒无键鼠操作（来源：X11）",
      "列表中的程序game.exe",
      "有程序正在全屏运行",
      "电池供电，省电模式已开启",
      "NVIDIA GeForce RTX 4090温度 84 °C · 功耗 42.5 %",
      "AMD Radeon RX 7900 XTX温度 — · 功耗 —",
      "NVIDIA RTX A2000 Laptop休眠中",
      "无法读取键盘和鼠标的空闲时间，此规则暂不限制出借",
      `下一次时段或暂停变化：${formatLocalMoment("2026-12-18T08:00:00Z")}`,
    ]) {
      expect(text).toContain(shown);
    }
    const warnings = within(livePanel()).getByRole("list", { name: "警告" });
    expect(warnings.textContent).toBe("已开启出借时段，但没有设置任何时段：出借永远不会开始");

    const verdicts = Object.fromEntries(
      [...document.querySelectorAll(".rule-verdicts li")].map((row) => [
        row.firstElementChild?.textContent ?? "",
        row.lastElementChild?.textContent ?? "",
      ]),
    );
    expect(verdicts).toEqual({
      出借时段: "允许出借",
      仅在空闲时出借: "允许出借",
      指定程序运行时不出借: "不允许：检测到正在运行的程序：game.exe",
      全屏程序运行时不出借: "允许出借",
      使用电池时不出借: "允许出借",
      显卡温度和功耗上限: "不允许：显卡温度或功耗达到上限：NVIDIA GeForce RTX 4090",
      暂停出借: "未开启",
    });
  });

  it("draws sources that do not answer as unread, and no GPU as such", async () => {
    renderRulesScreen();
    await waitFor(() => expect(within(livePanel()).getByText("未出借")).toBeTruthy());
    const readings = [...document.querySelectorAll(".live-readings dd")].map((d) => d.textContent);
    expect(readings).toEqual(["无法读取", "无法读取", "无法读取", "无法读取", "未找到显卡"]);
    expect(within(livePanel()).getAllByText("已开启，启动出借后生效")).toHaveLength(6);
  });

  it("asks the engine only while shown, every two seconds, and takes its events between", async () => {
    const bridge = rulesBridge();
    const view = renderRulesScreen(bridge, false).view;
    await loaded();
    expect(bridge.callsOf("getLendingSnapshot")).toHaveLength(0);

    view.rerender(<LendingRulesScreen bridge={bridge} shown />);
    await waitFor(() => expect(bridge.callsOf("getLendingSnapshot")).toHaveLength(1));
    // The live panel shows every source, not only those of the rules that are on.
    expect(bridge.callsOf("getLendingSnapshot")[0]?.args).toEqual([{ everySource: true }]);
    act(() => {
      for (const handler of bridge.handlers) handler({ type: "lending", ...pausedSnapshot() });
    });
    expect(within(livePanel()).getByText("已暂停出借")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("getLendingSnapshot")).toHaveLength(2), {
      timeout: 3000,
    });

    view.rerender(<LendingRulesScreen bridge={bridge} shown={false} />);
    expect(bridge.handlers.size).toBe(0);
  });
});

describe("pause now", () => {
  it.each<{ label: string; duration: LendingPauseDuration }>([
    { label: "1 小时", duration: "one_hour" },
    { label: "4 小时", duration: "four_hours" },
    { label: "直到明早 08:00", duration: "until_morning" },
    { label: "直到手动恢复", duration: "until_resumed" },
  ])("$label sends $duration at once, without a save", async ({ label, duration }) => {
    const { bridge, user } = renderRulesScreen();
    await loaded();
    await user.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(bridge.callsOf("pauseLending")).toHaveLength(1));
    expect(bridge.lastCall("pauseLending").args).toEqual([duration]);
    expect(bridge.callsOf("saveLendingRules")).toHaveLength(0);
  });

  it("shows how long a pause holds, offers the resume, and ends it", async () => {
    const until = new Date(Date.now() + 3_600_000).toISOString();
    const bridge = rulesBridge();
    const { user } = renderRulesScreen(bridge);
    await loaded();
    expect(screen.getByText("未暂停")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "恢复出借" })).toBeNull();

    bridge.answer("loadLendingRules", {
      file: rulesFile,
      rules: { ...everyRuleOn(), pause: { mode: "until", until } },
      error: null,
    });
    bridge.answer("pauseLending", { ...quietSnapshot(), phase: "paused" });
    await user.click(screen.getByRole("button", { name: "1 小时" }));
    await screen.findByText(`已暂停至 ${formatLocalMoment(until)}`);
    expect(within(livePanel()).getByText("已暂停出借")).toBeTruthy();

    bridge.answer("loadLendingRules", { file: rulesFile, rules: everyRuleOn(), error: null });
    await user.click(screen.getByRole("button", { name: "恢复出借" }));
    await screen.findByText("未暂停");
    expect(bridge.callsOf("resumeLending")).toHaveLength(1);
  });

  it("shows a refused pause", async () => {
    const { user } = renderRulesScreen(rulesBridge().fail("pauseLending", "出借规则文件无法读取"));
    await loaded();
    await user.click(screen.getByRole("button", { name: "4 小时" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("出借规则文件无法读取"));
  });
});
