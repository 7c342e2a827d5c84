/*
 * Builds the JavaScript that gives a page its side of the message channel: `invoke` and its
 * helpers for outgoing calls, and a receiver for incoming deliveries. A call gets the next id, its
 * promise handlers go into `pendingCalls`, and its JSON text is posted; the reply carrying that id
 * settles the promise. A successful answer to a listen call also files a listener under the
 * returned id. An event then goes from listener id to callback id to function, so the page
 * registers its callback first and passes that id as `handler` in the listen arguments.
 */
#include "native/page/page_interface_script.h"

namespace vediz::page {

// `post_function` is pasted in unquoted as the argument of the closing call, so `f` ends the
// script with `})(f);` and it must be a valid JavaScript expression. A second run in the same
// window returns early and keeps the existing maps. `pendingCalls` is filled before `post`, so
// even an immediate reply finds its call; it holds the page's own `args` object, which `settle`
// reads again for `event` and `handler`. Rebuilt objects have no prototype, so a key such as
// `__proto__` stays plain data. A throwing callback is rethrown from a timer, letting the
// remaining listeners and deliveries run.
std::string page_interface_script(std::string_view post_function) {
  // Calls are matched to replies by id; listeners are kept here as well as natively, so a
  // listener the page drops stops receiving at once, before the native side has heard of it.
  return std::string(R"js(((post) => {
  "use strict";
  if (window.__VEDIZ_HOST__ !== undefined) return;
  const listenCommand = "plugin:event|listen";
  const pendingCalls = new Map();
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallId = 1;
  let nextCallbackId = 1;

  function rethrowLater(error) {
    setTimeout(() => { throw error; });
  }

  // A string holding half a surrogate pair serialises to an escape no strict JSON reader takes,
  // and the call would never be answered: such halves become U+FFFD, in keys as in values.
  function wellFormedText(text) {
    let fixed = "";
    let copiedUpTo = 0;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit < 0xd800 || unit > 0xdfff) continue;
      if (unit <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          i++;
          continue;
        }
      }
      fixed += text.slice(copiedUpTo, i) + "\uFFFD";
      copiedUpTo = i + 1;
    }
    return copiedUpTo === 0 ? text : fixed + text.slice(copiedUpTo);
  }

  function wellFormedValue(value) {
    if (typeof value === "string") return wellFormedText(value);
    if (Array.isArray(value)) return value.map(wellFormedValue);
    if (value === null || typeof value !== "object") return value;
    const fixed = Object.create(null);
    for (const key of Object.keys(value)) fixed[wellFormedText(key)] = wellFormedValue(value[key]);
    return fixed;
  }

  // The id goes first, so the native side can answer it even if it cannot read the rest.
  function messageText(id, command, record) {
    const plain = JSON.parse(JSON.stringify({ id, command, args: record }));
    return JSON.stringify(wellFormedValue(plain));
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCallId++;
      const record = args === undefined ? {} : args;
      let message;
      try {
        message = messageText(id, command, record);
      } catch (error) {
        reject(String(error));
        return;
      }
      pendingCalls.set(id, { resolve, reject, command, record });
      post(message);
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
})()js") +
         std::string(post_function) + ");\n";
}

}  // namespace vediz::page
