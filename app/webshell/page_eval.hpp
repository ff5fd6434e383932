// For tests of real web views: runs an async function body in a page's main frame,
// spinning the GLib main loop until it answers.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "app/webshell/error.hpp"

namespace korvel::webshell {

// The JSON result of `body` (the body of an async function), or what it threw (kFailed with
// its text), or kPageNoAnswer / kPageTimedOut.
inline std::expected<nlohmann::json, WebshellError> eval_in_page(
    WebKitWebView* view, const std::string& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  struct Out {
    bool done = false;
    std::expected<nlohmann::json, WebshellError> result =
        std::unexpected(WebshellError::of(WebshellError::Code::kPageNoAnswer));
  };
  auto* out = new Out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        gtk::GErrorPtr error;
        gtk::GRef<JSCValue> value =
            gtk::adopt_gref(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(v), res, gtk::GErrorOut(error)));
        if (!value) {
          o->result = std::unexpected(WebshellError::failed(error->message));
        } else {
          gtk::GCharPtr text{
              jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0)};
          o->result = text ? nlohmann::json::parse(text.get()) : nlohmann::json(nullptr);
        }
        o->done = true;
      },
      out);
  if (!gtk::spin_until([&] { return out->done; }, timeout)) {
    // The callback still owns `out` and frees nothing; a late answer is leaked on purpose.
    return std::unexpected(WebshellError::of(WebshellError::Code::kPageTimedOut));
  }
  auto result = std::move(out->result);
  delete out;
  return result;
}

}  // namespace korvel::webshell
