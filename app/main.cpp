// korvel's entry point. Without --provision it finds the data root, reads config.json
// once, starts the application log, builds the application context, locates uv, reads the
// memory-probe mode, assembles the application on the web-view shell and hands the main
// thread to the GTK event loop, which runs the setup step first. With --provision it only
// installs the managed Python runtime for plugins and exits with that result.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/gtk/dialogs.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/lifecycle/run_events.hpp"
#include "app/lifecycle/window_events.hpp"
#include "app/platform/single_instance.hpp"
#include "app/platform/tray.hpp"
#include "app/process/memory_probe.hpp"
#include "app/process/provision.hpp"
#include "app/process/restart.hpp"
#include "app/process/runtime_paths.hpp"
#include "app/services/application.hpp"
#include "app/services/services.hpp"
#include "app/setup/setup_app.hpp"
#include "app/updater/updater.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/engine_allocator.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/log.hpp"
#include "core/base/process_family.hpp"
#include "core/base/runtime.hpp"
#include "core/base/version.hpp"
#include "core/config/model.hpp"
#include "core/logging/logging.hpp"
#include "core/plugins/provision.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = korvel::app;
namespace webshell = korvel::webshell;
namespace gtk = korvel::gtk;
namespace log = korvel::log;

// A fatal start-up error: "Error: " and the context, then its causes, on standard error.
int fail(const std::string& context, const std::string& cause = {}) {
  std::fprintf(stderr, "Error: %s\n", context.c_str());
  if (!cause.empty()) std::fprintf(stderr, "\nCaused by:\n    %s\n", cause.c_str());
  return 1;
}

// The application context, built on a start-up thread with an 8 MiB stack that the main
// thread joins at once.
struct ContextBuild {
  std::optional<webshell::AppContext> context;
  std::string error;
};

void* build_context_thread(void* out) {
  auto* build = static_cast<ContextBuild*>(out);
  auto context = webshell::build_context(webshell::AssetProvider(webshell::embedded_assets()),
                                         korvel::commands::page_command_grants());
  if (context)
    build->context = std::move(*context);
  else
    build->error = context.error().message();
  return nullptr;
}

// Exits with 101 on either failure, as a panic of that thread would.
webshell::AppContext build_context_on_startup_thread() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(rc), rc);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 build.error.c_str());
    std::exit(101);
  }
  return std::move(*build.context);
}

// The package's resource folder: `resources` next to the executable (the build tree), else
// `../share/<package>` beside its folder (an installed tree).
std::expected<fs::path, app::ProcessError> resource_folder(const fs::path& exe,
                                                           const webshell::AppContext& context) {
  std::error_code ec;
  fs::path beside = exe.parent_path() / "resources";
  if (app::runtime_paths::in_build_tree(exe)) return beside;
  fs::path installed = exe.parent_path().parent_path() / "share" / context.package.name;
  if (fs::is_directory(installed, ec)) return installed;
  return std::unexpected(app::ProcessError::of(app::ProcessError::Code::kNoResourceFolder,
                                               beside.native(), installed.native()));
}

// The folder of korvel's web process extension: `web-process` next to the executable (the
// build tree), else `../lib/<package>/web-process` beside its folder (an installed tree). The
// web processes run without it when neither is there.
std::optional<fs::path> web_process_folder(const fs::path& exe,
                                           const webshell::AppContext& context) {
  std::error_code ec;
  for (const fs::path& folder :
       {exe.parent_path() / "web-process",
        exe.parent_path().parent_path() / "lib" / context.package.name / "web-process"}) {
    if (fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}

// The single-instance socket's folder: the user's runtime folder, else a private folder in
// the data root (for sessions that do not set XDG_RUNTIME_DIR).
fs::path instance_folder(const fs::path& data_root) {
  if (auto dir = korvel::platform::runtime_dir()) return *dir;
  fs::path fallback = data_root / "run";
  std::error_code ec;
  fs::create_directories(fallback, ec);
  fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace, ec);
  return fallback;
}

// Reads config.json once before anything else (creating it with the defaults when it is
// missing); a failure is reported once logging runs.
std::optional<korvel::config::ConfigError> read_settings_early(const fs::path& root) {
  if (auto loaded = korvel::config::load_config(root); !loaded) return loaded.error();
  return std::nullopt;
}

// Where the package's resources and uv are; both lookups are always attempted.
struct RuntimeLocation {
  std::expected<fs::path, app::ProcessError> exe;
  std::optional<fs::path> resources;
  std::string resource_error;
  std::optional<fs::path> uv;
  std::optional<fs::path> web_process_extensions;
};

RuntimeLocation locate_runtime(const webshell::AppContext& context) {
  RuntimeLocation found{.exe = app::runtime_paths::current_executable()};
  if (found.exe) {
    found.web_process_extensions = web_process_folder(*found.exe, context);
    if (auto folder = resource_folder(*found.exe, context))
      found.resources = *folder;
    else
      found.resource_error = folder.error().message();
  } else {
    found.resource_error = found.exe.error().message();
  }
  if (!found.resources) {
    log::warn("korvel::runtime_paths",
              "cannot locate bundled runtime resources; set KORVEL_UV or install uv on PATH",
              {{"error", found.resource_error}});
  }
  if (!found.exe) {
    log::warn("korvel::runtime_paths",
              "cannot locate korvel's adjacent uv; set KORVEL_UV or install uv on PATH",
              {{"error", found.exe.error().message()}});
  }
  found.uv = app::runtime_paths::resolve_uv(
      found.resources, found.exe ? std::optional<fs::path>(*found.exe) : std::nullopt);
  return found;
}

struct LoopExit {
  GMainLoop* loop = nullptr;
  std::atomic<bool> requested{false};
  app::ExitRequest request;
};

// The running application as the single-instance hand-over sees it: null until it exists
// and again once it is being torn down.
using RunningApp = std::shared_ptr<std::atomic<app::Application*>>;

// Claims the single instance, or hands this launch's arguments to the korvel already
// running. Later launches reach the running application through `running`.
std::expected<korvel::platform::SingleInstance::Acquired, korvel::gtk::PlatformError>
claim_single_instance(const fs::path& root, int argc, char** argv, const RunningApp& running) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code cwd_ec;
  std::string cwd = fs::current_path(cwd_ec).native();
  return korvel::platform::SingleInstance::acquire(
      instance_folder(root), {.args = args, .cwd = cwd},
      [running](korvel::platform::SecondLaunch launch) {
        if (app::Application* a = running->load())
          app::on_second_instance(*a, launch.args, launch.cwd);
      });
}

// The application on the web-view shell, in the order it is torn down in reverse: the
// services outlive the shell, whose page commands refer to them.
struct Assembly {
  std::unique_ptr<app::Services> services;
  std::unique_ptr<webshell::Shell> shell;
  std::unique_ptr<app::Application> application;
};

std::expected<Assembly, app::SetupError> assemble_application(
    const fs::path& root, app::Mode mode, const webshell::AppContext& context,
    korvel::base::Runtime& runtime, gtk::GlibMainThread& main_thread, LoopExit& exit,
    std::optional<fs::path> web_process_extensions) {
  Assembly assembly;
  assembly.services = std::make_unique<app::Services>();
  app::Services& services = *assembly.services;
  services.data_root = root;
  services.memory_probe = mode;
  auto shell = webshell::Shell::create(
      context, runtime, main_thread,
      {.home = root.parent_path(), .web_process_extensions = std::move(web_process_extensions)});
  if (!shell) return std::unexpected(app::SetupError::failed(shell.error().message()));
  assembly.shell = std::move(*shell);
  assembly.application = std::make_unique<app::Application>(
      assembly.shell.get(), runtime, main_thread, services, [&exit](app::ExitRequest request) {
        // The first request decides the status.
        if (exit.requested.exchange(true)) return;
        exit.request = request;
        g_main_loop_quit(exit.loop);
      });
  app::Application& a = *assembly.application;
  if (auto updater = app::register_updater(services, context.config.plugins_json); !updater)
    return std::unexpected(app::SetupError::failed(updater.error().message()));
  assembly.shell->set_window_event_handler(
      [&a](const std::string& label, const webshell::WindowEvent& event) {
        app::on_window_event(a, label, event);
      });
  services.dialogs = std::shared_ptr<korvel::gtk::Dialogs>(korvel::gtk::make_dialogs());
  korvel::commands::register_page_commands(*assembly.shell, services);
  return assembly;
}

// How the event loop ended.
struct LoopOutcome {
  int status = 0;
  bool restart = false;
};

// Hands the main thread to the GTK event loop, with the setup step as its first event and
// SIGTERM/SIGINT as exit requests, until an exit is requested or the setup step fails.
LoopOutcome run_event_loop(app::Application& a, gtk::GlibMainThread& main_thread, LoopExit& exit,
                           app::SetupInputs inputs, app::SetupEnvironment environment) {
  struct Setup {
    app::Application* app;
    app::SetupInputs inputs;
    app::SetupEnvironment environment;
    LoopExit* exit;
    std::optional<app::SetupError> error;
  } setup{&a, std::move(inputs), std::move(environment), &exit, std::nullopt};
  main_thread.post_first([&setup] {
    auto done = app::setup_app(*setup.app, setup.inputs, setup.environment);
    if (!done) {
      setup.error = done.error();
      g_main_loop_quit(setup.exit->loop);
    }
  });
  auto quit = +[](gpointer data) -> gboolean {
    static_cast<app::Application*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, quit, &a);
  guint interrupt = g_unix_signal_add(SIGINT, quit, &a);
  g_main_loop_run(exit.loop);
  g_source_remove(term);
  g_source_remove(interrupt);

  if (setup.error) {
    // The setup step already stopped the plugins it started.
    std::string message =
        "Failed to setup app: error encountered during setup hook: " + setup.error->message();
    return {.status = fail(message, setup.error->cause.value_or("")), .restart = false};
  }
  app::on_run_event(a, app::RunEvent::kExit);
  return {.status = exit.request.status, .restart = exit.request.restart};
}

// Everything still running on the runtime ends while the state it uses is alive; then the
// application, the shell and the services go, in that order.
void tear_down(Assembly& assembly, korvel::base::Runtime& runtime, const RunningApp& running) {
  running->store(nullptr);
  runtime.cancel_all(std::chrono::seconds(2));
  assembly.application.reset();
  assembly.shell.reset();
  assembly.services.reset();
}

// Replaces this process with a fresh korvel; returns only when that fails.
int restart_korvel(const std::expected<fs::path, app::ProcessError>& exe, char** argv) {
  const fs::path self = exe ? *exe : fs::path(argv[0]);
  const std::string error = app::reexec_korvel(self, argv);
  std::fprintf(stderr, "Error: could not restart korvel: %s\n", error.c_str());
  return 1;
}

// Raises the soft limit of open files to the hard one, as servers do: the MCP endpoint, the
// web processes' sockets and the plugins' pipes share it, and the common default of 1024
// would let a burst of local connections starve the rest.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const auto before = limit.rlim_cur;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  log::debug("korvel", "open-file limit",
             {{"soft_before", static_cast<std::uint64_t>(before)},
              {"soft", static_cast<std::uint64_t>(limit.rlim_cur)},
              {"hard", static_cast<std::uint64_t>(limit.rlim_max)}});
}

}  // namespace

int main(int argc, char** argv) {
  // korvel runs a few dozen threads that allocate now and then. glibc would give each its
  // own malloc arena, whose freed pages mostly stay resident; two arenas are plenty for a
  // process that is idle nearly all the time.
  mallopt(M_ARENA_MAX, 2);
  webshell::slow_down_engine_scavenger();
  auto root = app::runtime_paths::data_root();
  if (!root) return fail(root.error().message());
  const bool provision = app::wants_provision(argc, argv);
  std::optional<korvel::config::ConfigError> early_error;
  if (!provision) early_error = read_settings_early(*root);
  auto log_guard = korvel::logging::init(*root);
  if (!log_guard) return fail("failed to initialise logging", log_guard.error().message());
  webshell::AppContext context = build_context_on_startup_thread();
  RuntimeLocation runtime_location = locate_runtime(context);
  if (provision) {
    int status = korvel::plugins::run_provision(*root, runtime_location.uv);
    *log_guard = {};
    return status;
  }
  raise_open_file_limit();
  auto mode = app::announce_memory_probe(app::parse_memory_probe_mode());
  if (!mode) return fail(mode.error().message());
  if (early_error) {
    std::string error = early_error->message();
    log::warn("korvel", "config.json could not be read before startup; rendering fell back to auto",
              {{"error", error}});
  }
  log::info("korvel", "korvel started",
            {{"version", korvel::base::kVersion}, {"data_root", *root}});

  gtk::forward_glib_logs();
  if (auto gtk = gtk::init_gtk(); !gtk)
    return fail("failed to build korvel", gtk.error().message());
  gtk::GlibMainThread main_thread;
  korvel::base::Runtime runtime;
  LoopExit exit;
  exit.loop = g_main_loop_new(nullptr, FALSE);

  auto running = std::make_shared<std::atomic<app::Application*>>(nullptr);
  auto instance = claim_single_instance(*root, argc, argv, running);
  if (!instance) return fail("failed to build korvel", instance.error().message());
  if (instance->outcome == korvel::platform::SingleInstance::Outcome::kHandedOver) {
    log::info("korvel", "handed the launch over to the running korvel");
    return 0;
  }

  // Descendants of plugins that leave their process group are reparented to korvel, which
  // ends them with their plugin (core/base/process_family.hpp).
  if (!korvel::base::become_subreaper())
    log::debug("korvel", "cannot become the subreaper of plugin processes",
               {{"error", std::string(std::strerror(errno))}});

  auto assembly = assemble_application(*root, *mode, context, runtime, main_thread, exit,
                                       runtime_location.web_process_extensions);
  if (!assembly) return fail("failed to build korvel", assembly.error().message());
  running->store(assembly->application.get());

  LoopOutcome outcome = run_event_loop(
      *assembly->application, main_thread, exit,
      {.data_root = *root, .uv = runtime_location.uv, .rendering = std::nullopt},
      {.resource_dir = runtime_location.resources,
       .resource_error = runtime_location.resource_error,
       .make_tray = [](const fs::path& icon, korvel::platform::TrayHandlers handlers) {
         return korvel::platform::make_tray("korvel", icon, std::move(handlers));
       }});

  tear_down(*assembly, runtime, running);
  g_main_loop_unref(exit.loop);
  log::info("korvel", "korvel stopped", {{"status", outcome.status}});
  instance->guard.reset();
  *log_guard = {};
  if (outcome.restart) return restart_korvel(runtime_location.exe, argv);
  return outcome.status;
}
