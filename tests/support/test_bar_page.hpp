// A test shell whose bar page draws what a plugin event bus carries: the monitor chosen, the
// bar window made and its page ready, and the real plugin event listener reading the bus
// into a fresh registry, as the application runs them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/commands/test_shell.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/listeners/listeners.hpp"
#include "app/plugin_ui/registry.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/events.hpp"

namespace korvel::testing {

class BarPageTest : public surfaces::TestShell {
 protected:
  // The bar ready and the listener running on `bus_`; a failure says which step failed.
  ::testing::AssertionResult start_bar_page() {
    using surfaces::SurfaceKind;
    if (!surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                std::nullopt))
      return ::testing::AssertionFailure() << "no monitor could be chosen";
    if (!surfaces::ensure_surface(manager(), *shell_, SurfaceKind::kBar))
      return ::testing::AssertionFailure() << "the bar window could not be made";
    if (!gtk::spin_until(
            [&] {
              return surfaces::page_readiness(manager(), SurfaceKind::kBar) ==
                     surfaces::PageReadiness::kReady;
            },
            std::chrono::seconds(60)))
      return ::testing::AssertionFailure() << "the bar page did not report ready";
    services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(bus_);
    auto rx = std::make_shared<plugins::PluginEventReceiver>(bus_.subscribe());
    listener_ = base::spawn(
        rt_, "plugin event listener", [this, bus = bus_, rx]() -> boost::asio::awaitable<void> {
          co_await listeners::run_plugin_event_listener(*shell_, services_, std::move(*rx), bus);
        });
    return ::testing::AssertionSuccess();
  }

  void TearDown() override {
    if (listener_.valid()) {
      listener_.abort();
      listener_.wait_blocking(std::chrono::seconds(5));
    }
    TestShell::TearDown();
  }

  plugins::PluginEventBus bus_;
  base::TaskHandle listener_;
};

}  // namespace korvel::testing
