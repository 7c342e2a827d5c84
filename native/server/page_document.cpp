/*
 * Connects a page served over HTTP to the server. One function puts a script tag into the HTML;
 * the other builds a script from a WebSocket connector and the page interface, which is given the
 * name of the posting function the connector defines. Messages go out through that function, and
 * replies come back through window.__VEDIZ_HOST_RECEIVE__.
 */
#include "native/server/page_document.h"

#include <algorithm>
#include <cctype>

#include "native/page/page_interface_script.h"
#include "native/server/request_guard.h"

namespace vediz::server {

namespace {

// Gives the offset just past the opening head tag, or 0 when there is none or its closing bracket
// is absent. Lowercasing keeps the length, so the offset fits the original text: "<html><HEAD>"
// gives 12.
std::size_t head_end(std::string_view document) {
  std::string lowered(document);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto head = lowered.find("<head");
  if (head == std::string::npos) {
    return 0;
  }
  const auto close = lowered.find('>', head);
  return close == std::string::npos ? 0 : close + 1;
}

// Posts made before the socket opens are held in `waiting`, and each id stays in `unanswered`
// until its reply. When the socket closes, the ids still open get a failed reply, and the page
// polls with delays of 1, 2, 4, 8 and then 10 seconds, reloading on status 200 or 403. Later posts
// fail through a timer, so their reply does not arrive inside the posting call.
constexpr std::string_view connector_script = R"js((() => {
  "use strict";
  const lostText = "the connection to the server was lost";
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + "@BRIDGE_PATH@");
  const waiting = [];
  const unanswered = new Set();
  // Links the server agreed to open, by call id: the browser opens them, within the click's
  // activation, once the answer is here.
  const links = new Map();
  let lost = false;

  function receive(deliveries) {
    window.__VEDIZ_HOST_RECEIVE__(deliveries);
  }

  function failLater(id) {
    setTimeout(() => receive([{ kind: "reply", id, ok: false, error: lostText }]));
  }

  function reloadWhenBack(delay) {
    setTimeout(() => {
      fetch("@INTERFACE_PATH@", { cache: "no-store" }).then(
        (response) => (response.status === 200 || response.status === 403)
          ? location.reload() : reloadWhenBack(Math.min(delay * 2, 10000)),
        () => reloadWhenBack(Math.min(delay * 2, 10000)));
    }, delay);
  }

  function lose() {
    if (lost) return;
    lost = true;
    waiting.length = 0;
    links.clear();
    const failures = [...unanswered].map((id) => ({ kind: "reply", id, ok: false, error: lostText }));
    unanswered.clear();
    if (failures.length > 0) receive(failures);
    reloadWhenBack(1000);
  }

  socket.addEventListener("open", () => {
    for (const message of waiting.splice(0)) socket.send(message);
  });
  socket.addEventListener("message", (message) => {
    const deliveries = JSON.parse(message.data);
    for (const delivery of deliveries) {
      if (delivery.kind !== "reply") continue;
      unanswered.delete(delivery.id);
      const link = links.get(delivery.id);
      links.delete(delivery.id);
      if (link !== undefined && delivery.ok) window.open(link, "_blank", "noopener,noreferrer");
    }
    receive(deliveries);
  });
  socket.addEventListener("close", lose);

  Object.defineProperty(window, "__VEDIZ_SERVER_POST__", {
    value: (text) => {
      const message = JSON.parse(text);
      if (lost) {
        failLater(message.id);
        return;
      }
      unanswered.add(message.id);
      if (message.command === "open_external_url") links.set(message.id, message.args?.url);
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else waiting.push(text);
    },
  });
})();
)js";

std::string replaced(std::string text, std::string_view mark, std::string_view value) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), value);
    // Steps over the inserted value, so a mark inside it is not replaced again.
    at += value.size();
  }
  return text;
}

}  // namespace

std::string document_with_host_interface(std::string_view document) {
  const auto at = head_end(document);
  // The tag has neither async nor defer, so the script runs before the scripts that follow it in
  // the document. With an offset of 0 the tag goes in front of everything.
  return std::string(document.substr(0, at)) + "<script src=\"" + std::string(host_interface_path) +
         "\"></script>" + std::string(document.substr(at));
}

std::string host_interface_script() {
  auto connector = replaced(std::string(connector_script), "@BRIDGE_PATH@", bridge_path);
  connector = replaced(std::move(connector), "@INTERFACE_PATH@", host_interface_path);
  // The connector goes first, so the posting function exists by the time the interface script
  // runs.
  return connector + page::page_interface_script("window.__VEDIZ_SERVER_POST__");
}

}  // namespace vediz::server
