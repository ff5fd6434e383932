/*
 * Checks the permission table that decides which window may call which command. One table, built
 * from the page command grants, serves all the tests. The first ones ask for a verdict as a call
 * would, by command, label and origin; the last two walk the grants and manifests and compare them
 * with the grant rows and with fixed counts. Adding a shell operation, or granting one to another
 * window, therefore means changing the numbers here too.
 */
#include "app/webshell/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/commands/command_table.hpp"

namespace korvel::webshell {
namespace {

// Built on first use and then only read, so the tests do not depend on their order.
const PermissionTable& table() {
  static const PermissionTable t = *build_permission_table(commands::page_command_grants());
  return t;
}

bool allowed(std::string_view command, std::string_view label) {
  return table().check(command, {.window_label = label, .webview_label = label}).has_value();
}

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
    // No row names tray or Bar: a label without grants, or one that differs in case, must be
    // refused everything.
    for (auto label : {"bar", "notifications", "overlay", "settings", "tray", "Bar"}) {
      // The spaces on both sides make it a whole-word search: " bar overlay " holds " bar ", while
      // an empty list holds no label and so expects a refusal for each.
      bool expect =
          (" " + c.windows + " ").find(std::string(" ") + label + " ") != std::string::npos;
      EXPECT_EQ(allowed(c.command, label), expect) << c.command << " from " << label;
    }
  }
}

TEST(Permissions, RefusalNamesTheCommandAsSentAndNamesAreExact) {
  // The first three differ from bar_reply, which the bar may call, by case, hyphen or trailing
  // space. The message repeats the name unchanged, so the empty one leaves two spaces after
  // "Command".
  for (auto name : {"Bar_reply", "bar-reply", "bar_reply ", "no_such_command", ""}) {
    auto r = table().check(name, {.window_label = "bar", .webview_label = "bar"});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(Permissions, RemotePagesGetNothing) {
  // The bar may call all three from its own page, as the first test shows, so the refusal comes
  // from the origin alone.
  for (auto name : {"get_ui_state", "event.listen", "app.version"}) {
    EXPECT_FALSE(table().check(name, {.window_label = "bar",
                                      .webview_label = "bar",
                                      .local = false,
                                      .url = "http://127.0.0.1:4000/embed"}));
  }
}

// The operations one permission allows or denies.
std::set<std::string> operations_of_permission(const auto& permission) {
  std::set<std::string> out(permission.commands_allowed.begin(), permission.commands_allowed.end());
  out.insert(permission.commands_denied.begin(), permission.commands_denied.end());
  return out;
}

TEST(Permissions, TheTableHoldsEveryPageCommandAndShellOperationOnce) {
  // Every page command is granted once to each window its row names, and to no other.
  std::map<std::string, std::set<std::string>> windows_of;
  for (auto& [name, list] : table().allowed) {
    for (auto& g : list) {
      // Asserted first because windows[0] is read next; insert() then tells whether this window
      // was already seen for the command.
      ASSERT_EQ(g.windows.size(), 1u) << name;
      EXPECT_TRUE(windows_of[name].insert(g.windows[0]).second) << name << " twice";
    }
  }
  EXPECT_TRUE(table().denied.empty());
  auto& app = table().manifests.at(std::string(kAppManifest));
  for (const auto& grant : commands::page_command_grants()) {
    const std::string command(grant.command);
    std::set<std::string> expected;
    // A row's windows field has one character per label, in the order of kWindowLabels, and '-'
    // means not granted.
    for (std::size_t i = 0; i < std::size(kWindowLabels); ++i)
      if (grant.windows[i] != '-') expected.insert(std::string(kWindowLabels[i]));
    // operator[] gives an empty set for a command without grants, so a missing grant shows as a
    // mismatch.
    EXPECT_EQ(windows_of[command], expected) << command;
    // The app's manifest allows and denies each page command by a permission of its own.
    std::string id = command;
    // write_theme_copy, for one, has the ids allow-write-theme-copy and deny-write-theme-copy.
    // Their presence is asserted before at(), which throws on a missing key.
    std::replace(id.begin(), id.end(), '_', '-');
    ASSERT_TRUE(app.permissions.contains("allow-" + id)) << command;
    ASSERT_TRUE(app.permissions.contains("deny-" + id)) << command;
    EXPECT_EQ(app.permissions.at("allow-" + id).commands_allowed,
              std::vector<std::string>{command});
    EXPECT_EQ(app.permissions.at("deny-" + id).commands_denied, std::vector<std::string>{command});
  }
  // Beside the page commands the table holds only the shell's operations (named
  // facility.operation) and the render timing report.
  std::set<std::string> pages;
  for (const auto& grant : commands::page_command_grants())
    pages.insert(std::string(grant.command));
  for (auto& [name, list] : table().allowed)
    EXPECT_TRUE(pages.contains(name) || name.find('.') != std::string::npos ||
                name == "report_render_commit")
        << name;
  // ...and the app's manifest names nothing else.
  for (auto& [id, permission] : app.permissions) {
    auto named = operations_of_permission(permission);
    EXPECT_TRUE(named.size() == 1 && pages.contains(*named.begin())) << id;
  }
  EXPECT_EQ(app.permissions.at("allow-request-reservation-access").commands_allowed,
            std::vector<std::string>{"request_reservation_access"});
  EXPECT_EQ(app.permissions.at("deny-write-theme-copy").commands_denied,
            std::vector<std::string>{"write_theme_copy"});
}

// The operations a manifest names, through any of its permissions.
std::set<std::string> operations_of(const PermissionManifest& m) {
  std::set<std::string> out;
  for (auto& [id, p] : m.permissions) {
    out.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    out.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return out;
}

TEST(Permissions, ShellFacilityManifestsDescribeWhatTheGrantsGive) {
  struct Case {
    std::string facility;
    // Distinct operations, permission ids and members of the default group. Most facilities have
    // two ids for each operation, as window with 78 and 156; core has no operations, and dialog
    // has five ids for three.
    size_t operations, permissions, defaults;
  } cases[] = {
      {"autostart", 3, 6, 3}, {"core", 0, 0, 9},    {"window", 78, 156, 28},
      {"webview", 18, 36, 4}, {"app", 16, 32, 8},   {"event", 4, 8, 4},
      {"image", 5, 10, 5},    {"menu", 22, 44, 22}, {"path", 8, 16, 8},
      {"resources", 1, 2, 1}, {"tray", 12, 24, 12}, {"dialog", 3, 5, 3},
      {"updater", 4, 8, 4},
  };
  auto& manifests = table().manifests;
  EXPECT_EQ(manifests.size(), std::size(cases) + 1);  // and the app's own
  for (auto& c : cases) {
    SCOPED_TRACE(c.facility);
    auto& m = manifests.at(c.facility);
    auto ops = operations_of(m);
    EXPECT_EQ(ops.size(), c.operations);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    ASSERT_TRUE(m.default_group);
    EXPECT_EQ(m.default_group->permissions.size(), c.defaults);
    for (auto& member : m.default_group->permissions) {
      // Core's group points to other manifests' groups, so event:default must lead to the event
      // manifest; elsewhere a member is a permission id of the same manifest.
      if (c.facility == "core") {
        EXPECT_TRUE(member.ends_with(":default")) << member;
        EXPECT_TRUE(manifests.contains(member.substr(0, member.find(':')))) << member;
      } else {
        EXPECT_TRUE(m.permissions.contains(member)) << member;
      }
    }
    for (auto& op : ops) EXPECT_TRUE(op.starts_with(c.facility + ".")) << op;
  }
  auto& dialog = manifests.at("dialog");
  EXPECT_EQ(dialog.default_group->permissions,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  // Three ids allow the one operation dialog.message, which with save and open makes the five
  // permissions in the row above.
  for (auto id : {"allow-message", "allow-ask", "allow-confirm"}) {
    EXPECT_EQ(dialog.permissions.at(id).commands_allowed,
              std::vector<std::string>{"dialog.message"});
  }

  // What the core's default groups allow is exactly what every window is granted; the rest
  // of the granted operations (the settings window's three, the render report of the bar and
  // the overlay) are named by their manifest.
  std::set<std::string> core_defaults;
  // Two steps: a core member names a manifest, and that manifest's default group names the
  // permission ids whose allowed commands are collected.
  for (auto& member : manifests.at("core").default_group->permissions) {
    auto& m = manifests.at(member.substr(0, member.find(':')));
    for (auto& id : m.default_group->permissions) {
      auto& allowed = m.permissions.at(id).commands_allowed;
      core_defaults.insert(allowed.begin(), allowed.end());
    }
  }
  std::set<std::string> every_window;
  size_t operations = 0, grants = 0;
  for (auto& [name, list] : table().allowed) {
    auto dot = name.find('.');
    if (dot == std::string::npos) continue;
    ++operations;
    grants += list.size();
    // As many grants as labels means every window, since the test above shows that no window comes
    // twice.
    if (list.size() == std::size(kWindowLabels)) every_window.insert(name);
    auto family = manifests.find(name.substr(0, dot));
    ASSERT_NE(family, manifests.end()) << name;
    EXPECT_TRUE(operations_of(family->second).contains(name)) << name;
  }
  // The nine groups behind core add up to 92 operations (28+4+8+4+5+22+8+1+12), so 368 grants over
  // four windows. Three operations for one window and one for two bring that to 96 and 373.
  EXPECT_EQ(operations, 96u);
  EXPECT_EQ(grants, 373u);
  EXPECT_EQ(every_window, core_defaults);
}

}  // namespace
}  // namespace korvel::webshell
