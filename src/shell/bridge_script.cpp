/*
 * Builds the script that gives the page its side of the bridge: a frozen window.__KELVO__ object
 * through which it invokes commands and receives replies and events. The text is fixed except for
 * one mark, which is replaced by the page settings.
 */
#include "shell/bridge_script.h"

#include <string_view>

#include "shell/script_text.h"

namespace kelvo::shell {
namespace {

constexpr std::string_view settings_mark = "__KELVO_SETTINGS__";

// invoke stores its promise under a rising id before posting, so the reply can find it; __reply
// removes the entry, and a second reply for that id is ignored. When the arguments cannot be
// written as JSON, as with a cyclic object, the entry is dropped and the promise rejected.
constexpr std::string_view script = R"js((function () {
  "use strict";
  if (window.__KELVO__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.kelvo) {
    return;
  }
  var channel = window.webkit.messageHandlers.kelvo;
  var pending = new Map();
  var callbacks = new Map();
  var nextInvoke = 1;
  var nextCallback = 1;
  var bridge = {
    settings: Object.freeze(__KELVO_SETTINGS__),
    invoke: function (command, args) {
      return new Promise(function (resolve, reject) {
        var id = nextInvoke++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          channel.postMessage(JSON.stringify({
            id: id, command: String(command), args: args === undefined ? {} : args
          }));
        } catch (error) {
          pending.delete(id);
          reject(String(error));
        }
      });
    },
    transformCallback: function (fn) {
      var id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: function (id) {
      callbacks.delete(id);
    },
    __reply: function (id, ok, value) {
      var call = pending.get(id);
      if (!call) {
        return;
      }
      pending.delete(id);
      if (ok) {
        call.resolve(value);
      } else {
        call.reject(value);
      }
    },
    __event: function (handlerId, message) {
      var fn = callbacks.get(handlerId);
      if (typeof fn === "function") {
        fn(message);
      }
    }
  };
  Object.defineProperty(window, "__KELVO__", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false
  });
})();
)js";

}  // namespace

std::string bridge_script(const PageSettings& settings) {
    const Json values = {{"github_web", settings.github_web}};
    std::string text(script);
    // The mark occurs once, where the script expects an expression. It must stay in the text:
    // without it find gives npos and replace throws std::out_of_range.
    text.replace(text.find(settings_mark), settings_mark.size(), script_value(values));
    return text;
}

}  // namespace kelvo::shell
