/**
 * The page-side interface object of the native window host.
 *
 * The window host injects one object under the global name `__VEDIZ_HOST__` before any page
 * script runs. Its presence is the only thing the page tests to choose the native bridge, so the
 * host must install it in every document it serves and nowhere else (the browser build never has
 * it). The page relies on exactly this shape:
 *
 * - `invoke(command, args)`: calls the native command `command` with the JSON record `args`
 *   (camelCase keys). The promise resolves with the command's JSON result (null for commands
 *   without one) and rejects with the command's error value as the native side sent it, usually
 *   the error text as a plain string. The host adds no time limit and no retry. Besides the
 *   program's own commands it serves two built-in event commands:
 *   - "plugin:event|listen" with `{ event, target: { kind: "Any" }, handler }`, where `handler`
 *     is a callback id from `registerCallback`: from now on every emission on the channel `event`
 *     is delivered to that callback as a {@link HostEventRecord}. Resolves with a numeric
 *     listener id, unique per page.
 *   - "plugin:event|unlisten" with `{ event, eventId }`: the native side stops sending that
 *     listener's emissions. Resolves with null.
 * - `registerCallback(callback)`: registers a persistent callback (it stays registered after it
 *   has been called, for any number of calls) and returns its numeric id.
 * - `unregisterListener(event, listenerId)`: removes the listener from the page-side listener
 *   registry at once and releases its callback. Emissions that reach the page afterwards, even
 *   ones already under way before "plugin:event|unlisten" has answered, are no longer delivered
 *   to that callback.
 */
export interface HostInterface {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(callback: (record: HostEventRecord) => void): number;
  unregisterListener(event: string, listenerId: number): void;
}

/** What the host hands a listener's callback for one emission. */
export interface HostEventRecord {
  /** Channel name, for example "provider-process-event". */
  event: string;
  /** Listener id returned by "plugin:event|listen". */
  id: number;
  /** The emitted JSON value. */
  payload: unknown;
}

export const hostInterfaceGlobalName = "__VEDIZ_HOST__";

export const hostEventCommands = {
  listen: "plugin:event|listen",
  unlisten: "plugin:event|unlisten",
} as const;

/** The interface object if the window host installed one; only its presence is looked at. */
export function findHostInterface(scope: object): HostInterface | undefined {
  const candidate: unknown = Reflect.get(scope, hostInterfaceGlobalName);
  return candidate === undefined || candidate === null ? undefined : (candidate as HostInterface);
}
