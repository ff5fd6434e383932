/*
 * Checks the finished permission table through its lookup and by walking its contents. The tests
 * share one table that is built on first use and then only read, so their order does not matter.
 * Most lookups go through a helper that plays a local page whose window and web view have the same
 * label.
 */
#include "app/webshell/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvel::webshell {
namespace {

const PermissionTable& table() {
  static const PermissionTable t = *build_permission_table();
  return t;
}

// The origin is left at its default, a local page, so the result depends on the command and the
// label alone.
bool allowed(std::string_view command, std::string_view label) {
  return table().check(command, {.window_label = label, .webview_label = label}).has_value();
}

// Every command is tried from each real window and from two labels that are not windows: "tray",
// and "Bar", which shows that labels are case-sensitive.
TEST(Permissions, GrantsFollowTheWindowThatSendsTheCall) {
  struct Case {
    std::string command;
    std::string windows;  // the labels that pass
  } cases[] = {
      {"measure_flyout", "overlay"},
      {"close_tooltip", "bar"},
      {"open_settings", "bar overlay"},
      {"close_settings", "bar"},
      {"toggle_settings", "bar"},
      {"focus_bar", "bar notifications overlay"},
      {"plugin_action", "bar notifications overlay"},
      {"update_config", "bar overlay settings"},
      {"get_ui_state", "bar notifications overlay settings"},
      {"bar_reply", "bar notifications overlay settings"},
      {"choose_settings_file", "settings"},
      {"stage_notification_update", "notifications"},
      // shell operations
      {"event.listen", "bar notifications overlay settings"},
      {"event.emit_to", "bar notifications overlay settings"},
      {"app.version", "bar notifications overlay settings"},
      {"window.set_size", "settings"},
      {"window.start_dragging", "settings"},
      {"window.start_resize_dragging", "settings"},
      // never granted: window placement, dialogs, updater, launch at login
      {"window.show", ""},
      {"window.hide", ""},
      {"window.set_focus", ""},
      {"dialog.open", ""},
      {"updater.check", ""},
      {"autostart.enable", ""},
  };
  for (auto& c : cases) {
    for (auto label : {"bar", "notifications", "overlay", "settings", "tray", "Bar"}) {
      // The spaces around both strings make this a whole-word search: " bar " is found in " bar
      // overlay ". An empty list becomes two spaces, in which no label is found.
      bool expect =
          (" " + c.windows + " ").find(std::string(" ") + label + " ") != std::string::npos;
      EXPECT_EQ(allowed(c.command, label), expect) << c.command << " from " << label;
    }
  }
}

// "bar-reply" is the spelling used in permission identifiers, which must not work as a command
// name. The other names vary the case, add a trailing space, or are unknown or empty.
TEST(Permissions, RefusalNamesTheCommandAsSentAndNamesAreExact) {
  for (auto name : {"Bar_reply", "bar-reply", "bar_reply ", "no_such_command", ""}) {
    auto r = table().check(name, {.window_label = "bar", .webview_label = "bar"});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Command " + std::string(name) + " not allowed by ACL");
  }
}

// The label is a real window's and the commands are open to local pages there, so the refusal can
// come only from the origin being remote.
TEST(Permissions, RemotePagesGetNothing) {
  for (auto name : {"get_ui_state", "event.listen", "app.version"}) {
    EXPECT_FALSE(table().check(name, {.window_label = "bar",
                                      .webview_label = "bar",
                                      .local = false,
                                      .url = "http://127.0.0.1:4000/embed"}));
  }
}

TEST(Permissions, TheTableHoldsEveryPageCommandAndShellOperationOnce) {
  size_t grants = 0;
  std::map<std::string, size_t> per_window;
  for (auto& [name, list] : table().allowed) {
    grants += list.size();
    for (auto& g : list) {
      // Asserted before the first element is read below.
      ASSERT_EQ(g.windows.size(), 1u);
      // Adds 1 for a page command and 0 for a shell operation, which is recognised by the dot in
      // its name.
      per_window[g.windows[0]] += name.find('.') == std::string::npos;
    }
  }
  EXPECT_EQ(table().allowed.size(), 174u);
  EXPECT_EQ(grants, 504u);
  EXPECT_TRUE(table().denied.empty());
  EXPECT_EQ(page_command_names().size(), 79u);
  EXPECT_EQ(per_window["bar"], 34u);
  EXPECT_EQ(per_window["overlay"], 30u);
  EXPECT_EQ(per_window["settings"], 51u);
  EXPECT_EQ(per_window["notifications"], 18u);
  auto& app = table().manifests.at(std::string(kAppManifest));
  // Two permissions, one allow- and one deny-, for each of 79 page commands.
  EXPECT_EQ(app.permissions.size(), 158u);
  // The identifier is hyphenated while the command it allows keeps its underscores.
  EXPECT_EQ(app.permissions.at("allow-request-reservation-access").commands_allowed,
            std::vector<std::string>{"request_reservation_access"});
  EXPECT_EQ(app.permissions.at("deny-write-theme-copy").commands_denied,
            std::vector<std::string>{"write_theme_copy"});
}

}  // namespace
}  // namespace korvel::webshell
