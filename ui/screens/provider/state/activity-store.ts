import type { ProviderProcessEvent } from "../../../bridge/records";
import { deploymentSettings } from "../../../deployment/settings";
import { formatLocalTimestamp } from "../../../logs/local-timestamp";
import {
  handleProviderEvents,
  initialProviderActivity,
  type ProviderActivity,
  type ReceivedProviderEvent,
} from "../../../status/provider-activity";

export type ActivityChange = (activity: ProviderActivity) => ProviderActivity;

/** Runs a callback before the next paint; returns a function that cancels it. */
export type FrameScheduler = (callback: () => void) => () => void;

// A hidden page gets no animation frames; the flows that wait on the published status (a pending
// restart) must still go on, so a hidden page publishes on a plain timer instead.
const hiddenPagePublishDelayMs = 250;

export const animationFrameScheduler: FrameScheduler = (callback) => {
  if (document.hidden) {
    const timer = setTimeout(callback, hiddenPagePublishDelayMs);
    return () => clearTimeout(timer);
  }
  const handle = requestAnimationFrame(callback);
  return () => cancelAnimationFrame(handle);
};

/**
 * Least time between two publications that carry only log lines. Each one redraws the log view,
 * which under a flood of output costs the web view more than the frames in between; a new line
 * still shows within a few frames.
 */
export const LOG_PUBLISH_INTERVAL_MS = 50;

/**
 * The screen's activity. The agent can print thousands of lines a second, so its log lines are
 * queued as they arrive and folded in one batch, and the view is told of them on a frame at least
 * `LOG_PUBLISH_INTERVAL_MS` after the previous publication. The process events (`started`,
 * `exited`, `runtimeState`) and the lending engine's `lending` are rare and move the status that
 * the buttons and the restart flow act on, so they are published at once, together with the lines
 * queued before them; so is a change of the screen's own that moves the status, the upgrade
 * prompt or the lending state (a start or stop request, a fetched lending snapshot), or the
 * buttons would show the old status for a frame after the flow has moved on. A change that hands
 * back the same record publishes nothing. Whoever reads `live` (the flows, the poll guard) sees
 * every event received so far.
 */
export interface ActivityStore {
  /** The record with every event and change applied. */
  live: () => ProviderActivity;
  /** The record as of the last publication; stable between publications. */
  published: () => ProviderActivity;
  /** Queues an agent event, stamped with the time of its arrival. */
  receive: (event: ProviderProcessEvent) => void;
  /** Applies a change after the events received before it. */
  update: (change: ActivityChange) => void;
  subscribe: (listener: () => void) => () => void;
  /** Drops a pending publication; the store stays usable. */
  dispose: () => void;
}

/**
 * Local time stamps, formatted once per millisecond: under a flood of output many lines arrive
 * within the same millisecond, and the time zone lookup behind each format is not free.
 */
export function millisecondStamps(now: () => number = Date.now): () => string {
  let stampedAt = Number.NaN;
  let stamp = "";
  return () => {
    const moment = now();
    if (moment !== stampedAt) {
      stampedAt = moment;
      stamp = formatLocalTimestamp(new Date(moment));
    }
    return stamp;
  };
}

export interface ActivityStoreOptions {
  scheduleFrame?: FrameScheduler;
  /** Milliseconds on a steady clock. */
  now?: () => number;
  logPublishIntervalMs?: number;
  stamp?: () => string;
  downloadsPageUrl?: string;
}

export function createActivityStore({
  scheduleFrame = animationFrameScheduler,
  now = () => performance.now(),
  logPublishIntervalMs = LOG_PUBLISH_INTERVAL_MS,
  stamp = millisecondStamps(),
  downloadsPageUrl = deploymentSettings.downloadsPageUrl,
}: ActivityStoreOptions = {}): ActivityStore {
  let current = initialProviderActivity;
  let published = current;
  let received: ReceivedProviderEvent[] = [];
  let publishedAt = Number.NEGATIVE_INFINITY;
  let framePending = false;
  let cancelFrame = () => {};
  const listeners = new Set<() => void>();

  const live = () => {
    if (received.length > 0) {
      current = handleProviderEvents(current, received, downloadsPageUrl);
      received = [];
    }
    return current;
  };
  const publish = () => {
    framePending = false;
    if (published === live()) return;
    published = current;
    publishedAt = now();
    for (const listener of listeners) listener();
  };
  const requestPublication = () => {
    if (framePending) return;
    framePending = true;
    const wait = publishedAt + logPublishIntervalMs - now();
    if (wait <= 0) {
      cancelFrame = scheduleFrame(publish);
      return;
    }
    const timer = setTimeout(() => {
      cancelFrame = scheduleFrame(publish);
    }, wait);
    cancelFrame = () => clearTimeout(timer);
  };
  const publishNow = () => {
    if (framePending) cancelFrame();
    publish();
  };

  return {
    live,
    published: () => published,
    receive(event) {
      received.push({ event, receivedAt: stamp() });
      if (event.type === "log") requestPublication();
      else publishNow();
    },
    update(change) {
      const before = live();
      current = change(before);
      if (current === before) return;
      const movesButtons =
        current.status !== before.status ||
        current.upgradePrompt !== before.upgradePrompt ||
        current.lending !== before.lending;
      if (movesButtons) publishNow();
      else requestPublication();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    dispose() {
      if (framePending) cancelFrame();
      framePending = false;
    },
  };
}
