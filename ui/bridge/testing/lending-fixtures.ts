import {
  defaultLendingRules,
  type LendingRulesDocument,
  type LendingSnapshot,
} from "../lending-records";

/** A snapshot with a reading of every kind, as the native side would send it while paused. */
export function pausedSnapshot(): LendingSnapshot {
  return {
    phase: "paused",
    reasons: [
      { code: "programs", text: "检测到正在运行的程序：game.exe" },
      { code: "gpu", text: "显卡温度或功耗达到上限：NVIDIA GeForce RTX 4090" },
    ],
    resumeAt: null,
    nextChange: "2026-12-18T08:00:00Z",
    rulesError: null,
    unanswered: [
      { code: "idle_no_source", text: "无法读取键盘和鼠标的空闲时间，此规则暂不限制出借" },
    ],
    warnings: [
      {
        code: "schedule_never_lends",
        text: "已开启出借时段，但没有设置任何时段：出借永远不会开始",
      },
    ],
    readings: {
      idle: { seconds: 754, source: "x11" },
      programs: ["game.exe"],
      fullScreen: true,
      power: { onBattery: true, batterySaver: true },
      gpus: [
        {
          id: "nvml:0000:01:00.0",
          name: "NVIDIA GeForce RTX 4090",
          temperatureCelsius: 84,
          powerPercent: 42.5,
          asleep: false,
        },
        {
          id: "hwmon:card1",
          name: "AMD Radeon RX 7900 XTX",
          temperatureCelsius: null,
          powerPercent: null,
          asleep: false,
        },
        {
          id: "nvml:0000:02:00.0",
          name: "NVIDIA RTX A2000 Laptop",
          temperatureCelsius: null,
          powerPercent: null,
          asleep: true,
        },
      ],
    },
  };
}

/** Not lending, with nothing read: the snapshot of a machine whose sources do not answer. */
export function quietSnapshot(): LendingSnapshot {
  return {
    phase: "not_lending",
    reasons: [],
    resumeAt: null,
    nextChange: null,
    rulesError: null,
    unanswered: [],
    warnings: [],
    readings: { idle: null, programs: null, fullScreen: null, power: null, gpus: [] },
  };
}

/** Rules with every rule on and something in every list. */
export function everyRuleOn(): LendingRulesDocument {
  return {
    ...defaultLendingRules(),
    schedule: {
      enabled: true,
      windows: [
        { day: "monday", start: "09:00", end: "17:30" },
        { day: "friday", start: "22:00", end: "06:00" },
      ],
    },
    idle: { enabled: true, minutes: 5 },
    programs: { enabled: true, names: ["game.exe"], notWhileFullScreen: true },
    battery: { enabled: true },
    gpu: { enabled: true, temperatureCelsius: 80, powerPercent: 90 },
  };
}
