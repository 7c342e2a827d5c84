import type { ProviderLogStream } from "../bridge/records";
import type { ProviderStatusWord } from "./provider-status";

export const PROVIDER_STATUS_LABELS: Readonly<Record<ProviderStatusWord, string>> = {
  idle: "空闲",
  starting: "启动中",
  running: "运行中",
  stopping: "停止中",
  stopped: "已停止",
  crashed: "已崩溃",
};

export const LOG_STREAM_LABELS: Readonly<Record<ProviderLogStream, string>> = {
  stdout: "输出",
  stderr: "输出",
  system: "系统",
};

/** Offered in this order; "" passes no level, leaving the agent's own default. */
export const LOG_LEVEL_OPTIONS: readonly { value: string; label: string }[] = [
  { value: "", label: "默认" },
  { value: "debug", label: "调试" },
  { value: "info", label: "信息" },
  { value: "warn", label: "警告" },
  { value: "error", label: "错误" },
];
