// The settings pages on a real settings window: a setting whose write fails on the disk does
// not keep showing the value that was never saved.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/webshell/page_eval.hpp"
#include "core/base/atomic_file.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/documents.hpp"

namespace korvel::surfaces {
namespace {

using Json = nlohmann::json;
constexpr auto kSettingsPagesDeadline = std::chrono::seconds(30);

// Waits in the page until the margin slider shows `value`; answers what it last showed.
constexpr const char* kWaitForMargin = R"(
    const wanted = %VALUE%;
    let shown = 'none';
    for (let i = 0; i < 400; i += 1) {
      const slider = document.querySelector('input[aria-label="Edge margin"]');
      shown = slider ? slider.value : 'none';
      if (shown === wanted) break;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    return shown;)";

// Moves the margin slider as a pointer would: a new value and its input event.
constexpr const char* kMoveMargin = R"(
    const slider = document.querySelector('input[aria-label="Edge margin"]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(slider, '40');
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return slider.value;)";

class SettingsPages : public TestShell {
 protected:
  std::string in_settings(const std::string& body) {
    auto r = webshell::eval_in_page(shell_->window("settings")->web_view(), body);
    EXPECT_TRUE(r) << r.error();
    return r && r->is_string() ? r->get<std::string>() : r.value_or(Json()).dump();
  }
  // The settings file's text, empty while there is none.
  std::string settings_file() const {
    const auto file = root() / "config.json";
    return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
  }
  std::string wait_for_margin(int value) {
    std::string body = kWaitForMargin;
    body.replace(body.find("%VALUE%"), 7, Json(std::to_string(value)).dump());
    return in_settings(body);
  }
};

TEST_F(SettingsPages, AMovedSliderWhoseWriteFailsReturnsToTheStoredValue) {
  // Terms accepted, so the window shows the requested page.
  testing::write_file(root() / "legal.json",
                      legal::acceptance_text(legal::terms_version(), 1757583000123));
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(show_settings_group(manager(), *shell_, "bar/layout"));
  ASSERT_TRUE(gtk::spin_until(
      [&] { return page_readiness(manager(), SurfaceKind::kSettings) == PageReadiness::kReady; },
      kSettingsPagesDeadline));
  const int stored = services_.config->current().layout.margin;
  const std::string file_before = settings_file();
  ASSERT_EQ(wait_for_margin(stored), std::to_string(stored));

  base::set_atomic_fault_hook_for_testing([](base::AtomicStep step) {
    return step == base::AtomicStep::kOpen ? base::FaultAction::kFail : base::FaultAction::kProceed;
  });
  EXPECT_EQ(in_settings(kMoveMargin), "40");
  // The write goes out 300 ms after the move, fails, and the page reads the stored value.
  EXPECT_EQ(wait_for_margin(stored), std::to_string(stored));
  base::set_atomic_fault_hook_for_testing(nullptr);

  EXPECT_EQ(services_.config->current().layout.margin, stored);
  EXPECT_EQ(settings_file(), file_before);
}

}  // namespace
}  // namespace korvel::surfaces
