/*
 * Fills placeholders in a JavaScript template to build the client object a page uses to call the
 * host and receive its events. A page call travels as one JSON message through the WebKit handler,
 * and the parsed reply settles the promise. Host events come in through __dispatch, which runs the
 * matching listeners. Each placeholder becomes a JSON string literal, quotes included, so a quote
 * inside a name cannot break the script.
 */
#include "platform/app/bridge_script.hpp"

#include "platform/json/json.hpp"

namespace vs::app {

namespace {

// The early return keeps a second run from redefining a property that is not configurable, which
// would throw. A listener that fails is logged and the others still run. Placeholder words are
// replaced wherever they occur, so the template must not use them for anything else.
constexpr std::string_view kBody = R"JS(
(function () {
  "use strict";
  if (window[GLOBAL]) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    if (args === undefined) args = {};
    var message;
    try {
      message = JSON.stringify({ cmd: cmd, args: args });
    } catch (e) {
      return Promise.reject("invalid IPC message: " + (e && e.message ? e.message : String(e)));
    }
    if (!handler) return Promise.reject("invalid IPC message: the host channel is missing");
    return handler.postMessage(message).then(function (reply) {
      var r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    }, function (e) {
      throw (e && e.message) ? e.message : String(e);
    });
  }
  function listen(event, fn) {
    var id = nextId++;
    listeners.set(id, { event: String(event), fn: fn });
    return id;
  }
  function unlisten(id) {
    listeners.delete(id);
  }
  function dispatch(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try {
        entry.fn({ event: event, payload: payload });
      } catch (e) {
        console.error("[" + HOST + "] listener of " + event + " failed:", e);
      }
    });
  }
  Object.defineProperty(window, GLOBAL, {
    value: Object.freeze({
      host: HOST,
      version: VERSION,
      windowLabel: LABEL,
      invoke: invoke,
      listen: listen,
      unlisten: unlisten,
      __dispatch: dispatch
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a value that contains the placeholder itself
  // cannot make the loop endless.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(const ProductNames& names, std::string_view version, std::string_view window_label) {
  std::string s(kBody);
  replace_all(s, "GLOBAL", json::dump(json::Value(names.page_global)));
  replace_all(s, "HANDLER", json::dump(json::Value(names.ipc_handler)));
  replace_all(s, "HOST", json::dump(json::Value(names.program)));
  replace_all(s, "VERSION", json::dump(json::Value(std::string(version))));
  replace_all(s, "LABEL", json::dump(json::Value(std::string(window_label))));
  return s;
}

}  // namespace vs::app
