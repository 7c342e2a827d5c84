import { initialProviderActivity, type ProviderActivity } from "../../status/provider-activity";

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
 * The screen's activity, changed at once by every event and action but published to the view
 * at most once per frame. The agent can print thousands of lines a second; the flows and the
 * poll guard read the live record, the view only what the next paint will show.
 */
export interface ActivityStore {
  /** The record with every change applied. */
  live(): ProviderActivity;
  /** The record as of the last publication; stable between publications. */
  published(): ProviderActivity;
  update(change: ActivityChange): void;
  subscribe(listener: () => void): () => void;
  /** Drops a pending publication; the store stays usable. */
  dispose(): void;
}

export function createActivityStore(
  scheduleFrame: FrameScheduler = animationFrameScheduler,
  initial: ProviderActivity = initialProviderActivity,
): ActivityStore {
  let live = initial;
  let published = initial;
  let framePending = false;
  let cancelFrame = () => {};
  const listeners = new Set<() => void>();

  const publish = () => {
    framePending = false;
    if (published === live) return;
    published = live;
    for (const listener of listeners) listener();
  };

  return {
    live: () => live,
    published: () => published,
    update(change) {
      live = change(live);
      if (framePending) return;
      framePending = true;
      cancelFrame = scheduleFrame(publish);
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
