/*
 * Builds the JavaScript that native code runs in pages: the bridge itself, and the short call that
 * delivers one event to it. The bridge is a fixed text with three placeholders filled in as JSON
 * string literals. In the page, a call is posted with the key and its JSON answer settles a
 * promise; events arrive through __emit, which walks a copy of the listeners, so a callback may
 * unlisten meanwhile, and logs a throwing callback without stopping the others.
 */
#include "app/webshell/bridge_script.hpp"

#include "core/base/json_string.hpp"

namespace korvel::webshell {
namespace {

// The native side answers every call with {"ok": result} or {"err": "text"} as JSON text.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers[HANDLER];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const key = KEY;
  const label = LABEL;
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  const internals = {
    label,
    invoke(cmd, args) {
      return post({ cmd: String(cmd), args: args === undefined ? {} : args, key }).then((text) => {
        const answer = parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
        return answer.ok;
      });
    },
    listen(event, callback, options) {
      const id = nextId++;
      const onlySelf = !!(options && options.target === "self");
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, { callback, onlySelf });
      return () => {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
      };
    },
    channel(callback) {
      const id = nextId++;
      channels.set(id, callback);
      return { id, close: () => channels.delete(id) };
    },
    __channel(id, message) {
      const callback = channels.get(id);
      if (!callback) throw new Error("no channel callback " + id);
      callback(message);
    },
    __emit(event, payload, target) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      for (const { callback, onlySelf } of [...forEvent.values()]) {
        if (onlySelf && target !== label) continue;
        try {
          callback({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  // The page's alert and confirm become calls of the shell's message box. Neither blocks:
  // alert returns at once and confirm answers false, since no answer can come back while
  // the page waits; a refused call fails as a rejected promise the page can see.
  const messageBox = (text, kind, buttons) =>
    internals.invoke("dialog.message", {
      message: text === undefined ? "" : String(text),
      kind,
      buttons,
    });
  window.alert = function alert(text) {
    messageBox(text, "info", "Ok");
  };
  window.confirm = function confirm(text) {
    messageBox(text, "question", "OkCancel");
    return false;
  };
  Object.defineProperty(window, "__KORVEL_INTERNALS__", {
    value: Object.freeze(internals),
    writable: false,
    configurable: false,
  });
})();
)JS";

// A JSON string is also a JavaScript string literal, quotes included, so quotes or backslashes in
// a value cannot end the literal early.
std::string json_text(std::string_view s) {
  std::string out;
  base::append_json_string(out, s);
  return out;
}

// Only the first match is replaced, and case counts. The placeholder must be present: otherwise
// find() gives npos and std::string::replace throws std::out_of_range.
void replace(std::string& s, std::string_view what, const std::string& with) {
  s.replace(s.find(what), what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view key) {
  std::string s(kScript);
  replace(s, "HANDLER", json_text(kBridgeHandler));
  replace(s, "KEY", json_text(key));
  // The label goes in last, so a label that contains "KEY" or "HANDLER" is not mistaken for a
  // placeholder.
  replace(s, "LABEL", json_text(label));
  return s;
}

std::string emit_script(std::string_view event, std::string_view payload_json,
                        std::string_view target_label) {
  // The guard makes the script do nothing in a page where the bridge was not installed.
  std::string s = "window.__KORVEL_INTERNALS__ && window.__KORVEL_INTERNALS__.__emit(";
  s += json_text(event);
  s += ", ";
  // The payload is pasted in as it stands, so it must already be valid JSON; an empty one is sent
  // as null.
  s += payload_json.empty() ? "null" : payload_json;
  s += ", ";
  // A null target equals no label, so listeners registered with target "self" skip events sent
  // without a target label.
  s += target_label.empty() ? "null" : json_text(target_label);
  s += ");";
  return s;
}

}  // namespace korvel::webshell
