// A page command's round trip, page → native → page, in a real shell on Xvfb with openbox: a
// main command (get_surface_context, answered at once on the main thread) and a task command
// (close_tooltip of a stale generation, answered from its task on the runtime), both through
// the command table's decoder, against a bare script-message echo registered on the same bar
// view, which the page awaits the same way (goal: each command within 1.3× the echo).
#include <benchmark/benchmark.h>

#include <webkit2/webkit2.h>

#include "bench/real_shell.hpp"

namespace {

using namespace korvel;

constexpr int kCalls = 200;  // round trips per timed page script

bench::RealShell& bar_shell() {
  static bench::RealShell s;
  static bool echo = [] {
    WebKitUserContentManager* content =
        webkit_web_view_get_user_content_manager(s.shell->window("bar")->web_view());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::benchEcho",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                       gtk::GCharPtr text{jsc_value_to_json(value, 0)};
                       gtk::GRef<JSCValue> answer(
                           jsc_value_new_string(jsc_value_get_context(value), text.get()));
                       webkit_script_message_reply_return_value(reply, answer.get());
                       return TRUE;
                     }),
                     nullptr);
    return true;
  }();
  (void)echo;
  return s;
}

// The page's mean time per round trip of `call` (a script expression to await), in seconds.
std::optional<double> per_call(const std::string& call) {
  auto& s = bar_shell();
  auto took = webshell::eval_in_page(s.shell->window("bar")->web_view(),
                                     "const start = performance.now(); for (let i = 0; i < " +
                                         std::to_string(kCalls) + "; ++i) await " + call +
                                         "; return (performance.now() - start) / " +
                                         std::to_string(kCalls) + ";",
                                     std::chrono::seconds(60));
  if (!took || !took->is_number()) return std::nullopt;
  return took->get<double>() / 1000.0;
}

void run(benchmark::State& state, const std::string& call) {
  auto& s = bar_shell();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  if (!per_call(call)) {
    state.SkipWithError("the page's calls failed");
    return;
  }
  for (auto _ : state) {
    auto took = per_call(call);
    if (!took) state.SkipWithError("a call failed");
    state.SetIterationTime(took.value_or(0));
  }
}

void BM_BareEcho(benchmark::State& state) {
  run(state,
      "window.webkit.messageHandlers.benchEcho.postMessage({cmd: 'get_surface_context', "
      "args: {}})");
}
BENCHMARK(BM_BareEcho)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(30);

void BM_MainCommand(benchmark::State& state) {
  run(state, "window.__KORVEL_INTERNALS__.invoke('get_surface_context', {})");
}
BENCHMARK(BM_MainCommand)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(30);

void BM_TaskCommand(benchmark::State& state) {
  run(state, "window.__KORVEL_INTERNALS__.invoke('close_tooltip', {generation: 4294967296})");
}
BENCHMARK(BM_TaskCommand)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(30);

}  // namespace
