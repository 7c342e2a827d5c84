/*
 * Holds the JavaScript through which the page calls the native side and hears from it. invoke
 * keeps a promise's two functions under a new id and posts the call as JSON text; the receiver
 * later takes a list of deliveries, settles the replies and passes the others to listeners. A
 * listener takes three steps: registerCallback gives an id, that id goes out as the handler of a
 * listen call, and the successful reply enters it in the listener map.
 */
#include "native/shell/page_interface_script.h"

namespace vediz::shell {

// A second run in the same document returns at once, which keeps the calls still pending. If
// JSON.stringify throws, as for a cyclic object, the promise is rejected and nothing is posted.
// When the callback has id 1 and the listen reply carries 7, an emission listing 7 runs callback
// 1, provided the event name matches. An error thrown by a callback is raised again from a timer,
// so the remaining listeners still run.
std::string_view page_interface_script() {
  // Calls are matched to replies by id; listeners are kept here as well as natively, so a
  // listener the page drops stops receiving at once, before the native side has heard of it.
  return R"js((() => {
  "use strict";
  if (window.__VEDIZ_HOST__ !== undefined) return;
  const channel = window.webkit.messageHandlers.vedizHost;
  const listenCommand = "plugin:event|listen";
  const pendingCalls = new Map();
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallId = 1;
  let nextCallbackId = 1;

  function rethrowLater(error) {
    setTimeout(() => { throw error; });
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCallId++;
      const record = args === undefined ? {} : args;
      let message;
      try {
        message = JSON.stringify({ id, command, args: record });
      } catch (error) {
        reject(String(error));
        return;
      }
      pendingCalls.set(id, { resolve, reject, command, record });
      channel.postMessage(message);
    });
  }

  function registerCallback(callback) {
    const id = nextCallbackId++;
    callbacks.set(id, callback);
    return id;
  }

  function unregisterListener(event, listenerId) {
    const listener = listeners.get(listenerId);
    if (listener === undefined || listener.event !== event) return;
    listeners.delete(listenerId);
    callbacks.delete(listener.callback);
  }

  function settle(delivery) {
    const call = pendingCalls.get(delivery.id);
    if (call === undefined) return;
    pendingCalls.delete(delivery.id);
    if (!delivery.ok) {
      call.reject(delivery.error);
      return;
    }
    if (call.command === listenCommand) {
      listeners.set(delivery.value, { event: call.record.event, callback: call.record.handler });
    }
    call.resolve(delivery.value);
  }

  function emit(delivery) {
    for (const id of delivery.listeners) {
      const listener = listeners.get(id);
      if (listener === undefined || listener.event !== delivery.event) continue;
      const callback = callbacks.get(listener.callback);
      if (callback === undefined) continue;
      try {
        callback({ event: delivery.event, id, payload: delivery.payload });
      } catch (error) {
        rethrowLater(error);
      }
    }
  }

  Object.defineProperty(window, "__VEDIZ_HOST_RECEIVE__", {
    value: (deliveries) => {
      for (const delivery of deliveries) {
        if (delivery.kind === "reply") settle(delivery);
        else emit(delivery);
      }
    },
  });
  Object.defineProperty(window, "__VEDIZ_HOST__", {
    value: Object.freeze({ invoke, registerCallback, unregisterListener }),
    enumerable: true,
  });
})();
)js";
}

}  // namespace vediz::shell
