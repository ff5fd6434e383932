// What the surface and window tests share: a virtual display and GTK, set up once, and for
// each test a real shell on korvel's embedded pages with the settings watcher on a scratch
// data root, the surface manager and the page commands registered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/app_context.hpp"
#include "app/webshell/asset_table.hpp"
#include "app/webshell/page_eval.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::surfaces {

class TestShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::VirtualDisplay::shared();
    static bool gtk = [] {
      if (auto r = gtk::init_gtk(); !r) throw std::runtime_error(r.error().message());
      return true;
    }();
    (void)gtk;
  }

  void SetUp() override {
    auto ctx = webshell::build_context(webshell::AssetProvider(webshell::embedded_assets()),
                                       commands::page_command_grants());
    ASSERT_TRUE(ctx) << ctx.error();
    ctx_ = std::make_unique<webshell::AppContext>(std::move(*ctx));
    auto shell = webshell::Shell::create(*ctx_, rt_, main_, {.home = home_.path()});
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    auto watcher = config::ConfigWatcher::spawn(&rt_, root());
    ASSERT_TRUE(watcher) << watcher.error().message();
    services_.data_root = root();
    services_.config = *watcher;
    services_.surfaces =
        std::make_shared<SurfaceManager>("Settings \u2013 korvel", std::nullopt, services_.config);
    services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(plugins::PluginEventBus{});
    commands::register_page_commands(*shell_, services_);
  }

  void TearDown() override {
    end_tasks_and_their_window_work();
    shell_.reset();
  }

  // Tasks the handlers spawned (a settled bar reservation, a pointer resample) refer to this
  // shell, and so does the window work they posted: all of it must be over before the shell
  // goes. Each round ends every task, then runs the window work queued by then, which may
  // start a task again (a page command); the rounds stop at one that finds nothing to run.
  void end_tasks_and_their_window_work() {
    constexpr int kMaxRounds = 50;
    for (int round = 0; round < kMaxRounds; ++round) {
      rt_.cancel_all(std::chrono::seconds(2));
      if (!run_ready_window_work()) return;
    }
    ADD_FAILURE() << "window work kept starting tasks through " << kMaxRounds << " rounds";
  }

  // Runs what the main loop has ready, without waiting; whether anything ran.
  static bool run_ready_window_work() {
    constexpr int kMaxDispatches = 100000;  // a source that is always ready ends it
    int n = 0;
    while (n < kMaxDispatches && g_main_context_iteration(nullptr, FALSE)) ++n;
    return n > 0;
  }

  std::filesystem::path root() const { return home_.path() / ".korvel"; }

  // The overlay page measures the flyout it is handed and reports that measure itself, at a
  // moment of its own; each report places the overlay again and, for a pinned flyout, asks for
  // the focus again. A test that sends its own measures keeps the page's flyout box without
  // layout, which the page never reports, so the only measures are the test's.
  void keep_page_flyout_unmeasured() {
    auto added =
        webshell::eval_in_page(shell_->window("overlay")->web_view(),
                               "const style = document.createElement('style');"
                               "style.textContent = '.flyout-box { display: none !important; }';"
                               "document.head.append(style); return 1;");
    ASSERT_TRUE(added) << added.error();
  }
  SurfaceManager& manager() { return *services_.surfaces; }

  testing::ScratchDir home_;
  base::Runtime rt_;
  gtk::GlibMainThread main_;
  std::unique_ptr<webshell::AppContext> ctx_;
  app::Services services_;  // outlives the shell, whose handlers refer to it
  std::unique_ptr<webshell::Shell> shell_;
};

}  // namespace korvel::surfaces
