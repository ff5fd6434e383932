// korvel's entry point. It finds the data root, starts the application log, builds the
// application context and opens the bar window from the embedded pages, then runs the GTK
// main loop until SIGTERM or SIGINT; the full desktop start-up grows from here.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/provision.hpp"
#include "app/runtime_paths.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/glib_support.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/logging/logging.hpp"

namespace {

// A fatal start-up error: "Error: " and the context, then its causes, on standard error.
int fail(const std::string& context, const std::string& cause = {}) {
  std::fprintf(stderr, "Error: %s\n", context.c_str());
  if (!cause.empty()) std::fprintf(stderr, "\nCaused by:\n    %s\n", cause.c_str());
  return 1;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  namespace webshell = korvel::webshell;
  auto root = korvel::app::runtime_paths::data_root();
  if (!root) return fail(root.error());
  const bool provision = korvel::app::wants_provision(argc, argv);
  auto home = korvel::app::runtime_paths::home_dir();
  if (!home) return fail(home.error());

  auto guard = korvel::logging::init(*root);
  if (!guard) return fail("failed to initialise logging", guard.error().message());
  if (provision) return korvel::app::provision_mode(*root);

  korvel::log::info("korvel", "korvel started",
                    {{"version", KORVEL_VERSION}, {"data_root", *root}});

  auto context = webshell::build_context(webshell::AssetProvider(webshell::embedded_assets()));
  if (!context) {
    std::fprintf(stderr, "building the application context failed: %s\n", context.error().c_str());
    return 101;
  }

  webshell::forward_glib_logs();
  if (auto gtk = webshell::init_gtk(); !gtk) return fail("failed to build korvel", gtk.error());

  webshell::GlibMainThread main_thread;
  korvel::base::Runtime runtime;
  auto shell = webshell::Shell::create(*context, runtime, main_thread, {.home = *home});
  if (!shell) return fail("failed to build korvel", shell.error());

  // Stands in for the surface manager until it exists: every page reports ready at the end
  // of its boot.
  (*shell)->register_command(
      "surface_ready", webshell::RunOn::kMainThread,
      [](const nlohmann::json&, const webshell::CallContext& call) -> webshell::CommandResult {
        korvel::log::info("korvel::surfaces", "surface ready", {{"surface", call.window_label}});
        return nlohmann::json(nullptr);
      });

  const webshell::WindowDefinition* bar = context->config.find_window("bar");
  if (!bar) return fail("failed to build korvel", "the configuration has no `bar` window");
  auto window = (*shell)->create_window(*bar);
  if (!window) return fail("failed to create `bar` window", window.error());
  (*window)->show();

  // Benchmark hook (bench/surfaces_ready.sh): load the other three surfaces too, hidden,
  // until the surface manager creates them itself.
  if (const char* all = std::getenv("KORVEL_OPEN_ALL_SURFACES");
      all && std::string_view(all) == "1") {
    for (const char* label : {"overlay", "notifications", "settings"}) {
      webshell::WindowDefinition def;
      def.label = label;
      def.title = "korvel";
      def.visible = false;
      def.decorations = false;
      if (auto w = (*shell)->create_window(def); !w)
        return fail("failed to build korvel", w.error());
    }
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  shell->reset();
  korvel::log::info("korvel", "korvel stopped");
  return 0;
}
