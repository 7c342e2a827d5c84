import { createRoot } from "react-dom/client";
import "../app/styles.css";
import type { ProviderEventHandler, Unsubscribe } from "../bridge/desktop-bridge";
import { BrowserBridge } from "../browser/browser-bridge";
import { createDefaultProfile } from "../profile/provider-profile";
import { ProviderScreen } from "../screens/provider/ProviderScreen";

/**
 * Floods the provider screen with agent log lines and measures how often the page still paints
 * and how long the newest line takes to appear. Open through `npm run dev` at
 * /bench/log-load.html, or run run-log-load-bench.mjs for printed figures.
 */

const params = new URLSearchParams(location.search);
const eventsPerSecond = Number(params.get("rate") ?? 20000);
const durationMs = Number(params.get("seconds") ?? 10) * 1000;
const warmUpMs = 1000;
const emitPeriodMs = 5;

export interface LogLoadResult {
  eventsPerSecond: number;
  durationMs: number;
  eventsSent: number;
  framesPerSecond: { mean: number; slowestSecond: number };
  newestLineLatencyMs: { p50: number; p95: number; max: number };
}

declare global {
  interface Window {
    logLoadResult?: LogLoadResult;
  }
}

let deliver: ProviderEventHandler | undefined;

class FloodBridge extends BrowserBridge {
  override async subscribeProviderEvents(handler: ProviderEventHandler): Promise<Unsubscribe> {
    deliver = handler;
    return async () => {
      deliver = undefined;
    };
  }
}

const lineNumberPattern = /^bench line (\d+) /;

function newestShownLine(): number {
  const text = document.querySelector(
    ".log-stream .log-line:last-child > :nth-child(3)",
  )?.textContent;
  const match = lineNumberPattern.exec(text ?? "");
  return match === null ? -1 : Number(match[1]);
}

function percentile(sorted: readonly number[], fraction: number): number {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))]!;
}

function runFlood(): Promise<LogLoadResult> {
  const total = Math.round((eventsPerSecond * durationMs) / 1000);
  const emittedAt = new Float64Array(total);
  const frameTimes: number[] = [];
  const latencies: number[] = [];
  const start = performance.now();
  let sent = 0;

  const emitter = setInterval(() => {
    const due = Math.min(total, Math.floor(((performance.now() - start) * eventsPerSecond) / 1000));
    for (; sent < due; sent += 1) {
      emittedAt[sent] = performance.now();
      deliver?.({
        type: "log",
        stream: "stdout",
        line: `bench line ${sent} relay.frame.sent {"bytes":512,"lease":"l-${sent % 97}"}`,
      });
    }
  }, emitPeriodMs);

  return new Promise((resolve) => {
    const onFrame = () => {
      const now = performance.now();
      frameTimes.push(now);
      const shown = newestShownLine();
      // How long the oldest line not yet on screen has been waiting; 0 when the view is current.
      const firstMissing = shown + 1;
      latencies.push(firstMissing < sent ? now - emittedAt[firstMissing]! : 0);
      if (now - start < durationMs) {
        requestAnimationFrame(onFrame);
        return;
      }
      clearInterval(emitter);
      const perSecond = new Map<number, number>();
      for (const time of frameTimes) {
        const second = Math.floor((time - start) / 1000);
        perSecond.set(second, (perSecond.get(second) ?? 0) + 1);
      }
      const fullSeconds = [...perSecond.entries()]
        .filter(([second]) => second < Math.floor(durationMs / 1000))
        .map(([, count]) => count);
      const sorted = [...latencies].sort((a, b) => a - b);
      resolve({
        eventsPerSecond,
        durationMs,
        eventsSent: sent,
        framesPerSecond: {
          mean: (frameTimes.length * 1000) / (now - start),
          slowestSecond: Math.min(...fullSeconds),
        },
        newestLineLatencyMs: {
          p50: percentile(sorted, 0.5),
          p95: percentile(sorted, 0.95),
          max: sorted[sorted.length - 1] ?? 0,
        },
      });
    };
    requestAnimationFrame(onFrame);
  });
}

const root = document.getElementById("root");
if (root === null) throw new Error("missing root element");
createRoot(root).render(
  <ProviderScreen
    bridge={new FloodBridge()}
    initialProfile={createDefaultProfile()}
    onProfileChange={() => {}}
  />,
);
setTimeout(() => {
  void runFlood().then((result) => {
    window.logLoadResult = result;
    console.log(JSON.stringify(result));
  });
}, warmUpMs);
