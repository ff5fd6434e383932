// The theme commands and the file panel as the settings page calls them, in real web views
// under a virtual display with a window manager: what every window hears, and the real GTK
// chooser answered with the keyboard.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/webshell/page_eval.hpp"
#include "tests/support/testing.hpp"

// After the shell's headers: Xlib's macros clash with some of their names.
#include <gdk/gdkx.h>

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using surfaces::SurfaceKind;
// Upper limit for each single wait, not for a whole test.
constexpr auto kThemePagesDeadline = std::chrono::seconds(20);
constexpr const char* kWindows[] = {"bar", "overlay", "notifications", "settings"};

// Returns what the command prints. Its error output and exit status are dropped, so a missing tool
// shows up only as empty text or as a later wait that runs out. The call blocks until the command
// ends, and GTK handles no events meanwhile.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The window must be realized and on the X11 backend, since an unrealized widget has no GDK window
// to take an id from.
unsigned long xid_of(GtkWindow* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

class ThemePagesTest : public surfaces::TestShell {
 protected:
  // ASSERT macros only leave the function they stand in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE. Waiting for readiness matters because the tests evaluate scripts in
  // the pages right afterwards.
  void open_windows() {
    ASSERT_TRUE(surfaces::initialize_monitor_selection(manager(), surfaces::connected_monitors(),
                                                       std::nullopt));
    for (auto kind : {SurfaceKind::kBar, SurfaceKind::kOverlay, SurfaceKind::kNotifications})
      ASSERT_TRUE(surfaces::ensure_surface(manager(), *shell_, kind));
    ASSERT_TRUE(surfaces::show_settings_group(manager(), *shell_, "design"));
    for (auto kind : {SurfaceKind::kBar, SurfaceKind::kOverlay, SurfaceKind::kNotifications,
                      SurfaceKind::kSettings})
      ASSERT_TRUE(gtk::spin_until(
          [&] {
            return surfaces::page_readiness(manager(), kind) == surfaces::PageReadiness::kReady;
          },
          kThemePagesDeadline));
  }
  std::expected<Json, webshell::WebshellError> js(const char* label, const std::string& body) {
    return webshell::eval_in_page(shell_->window(label)->web_view(), body);
  }
  // The script awaits listen(), so the listener is in place before the test triggers anything. The
  // event name goes into a quoted literal unescaped and must not contain a quote.
  void listen_everywhere(const std::string& event) {
    for (auto label : kWindows)
      ASSERT_TRUE(js(label, "window.__heard = []; await window.__KORVEL_INTERNALS__.listen('" +
                                event + "', (e) => window.__heard.push(e.payload)); return null;"));
  }
  // A failed evaluation becomes a null value, whose size() is 0, so a polling caller simply tries
  // again.
  Json heard(const char* label) {
    auto v = js(label, "return window.__heard;");
    return v ? *v : Json();
  }
  // Starts a call from the page of `label`; answer() then gives {ok: value} or {error: text}.
  void start(const char* label, const std::string& command, const Json& args) {
    // The old answer is cleared first so that it cannot be taken for the new one. The promise is
    // not awaited: the script returns at once, which lets a test act while a command is still
    // waiting for the user.
    ASSERT_TRUE(js(label, "window.__answer = null; window.__KORVEL_INTERNALS__.invoke('" + command +
                              "', " + args.dump() +
                              ").then((v) => { window.__answer = {ok: v}; }, (e) => { "
                              "window.__answer = {error: String(e && e.message || e)}; }); "
                              "return null;"));
  }
  Json answer(const char* label) {
    Json got;
    gtk::spin_until(
        [&] {
          auto v = js(label, "return window.__answer;");
          // A command that replies null yields {ok: null}, which is an object and ends the wait;
          // only a bare null means that no answer has come. After the deadline the caller gets a
          // null value.
          if (v && !v->is_null()) got = *v;
          return !got.is_null();
        },
        kThemePagesDeadline);
    return got;
  }
  Json call(const char* label, const std::string& command, const Json& args) {
    start(label, command, args);
    return answer(label);
  }
  // The file chooser the panel opened in this process, once it is mapped.
  GtkWindow* chooser() {
    // Stays null when no dialog is mapped before the deadline, so callers test it. g_list_free
    // releases the list alone; the windows still belong to GTK.
    GtkWindow* found = nullptr;
    gtk::spin_until(
        [&] {
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
              found = GTK_WINDOW(l->data);
          g_list_free(all);
          return found != nullptr;
        },
        kThemePagesDeadline);
    return found;
  }
  // The window is activated first, and --sync waits for that, so the keys that follow reach it.
  // The text becomes part of a shell command, so the caller has to quote it.
  void keys(GtkWindow* window, const std::string& what) {
    run("xdotool windowactivate --sync " + std::to_string(xid_of(window)) + " " + what);
  }

  fs::path theme_file(std::string_view name) {
    return root() / "themes" / (std::string(name) + ".json");
  }
};

TEST_F(ThemePagesTest, ARewrittenActiveThemeReachesEveryWindowWithoutASettingsWrite) {
  testing::write_file(theme_file("mine"), R"({"--kv-accent": "#112233"})");
  ASSERT_TRUE(services_.config->update([](config::KorvelConfig& c) { c.theme = "mine"; }));
  ASSERT_NO_FATAL_FAILURE(open_windows());
  // Taken once all windows are open, so that a write made while opening them is not blamed on the
  // theme commands.
  const std::string settings_file = testing::read_file(root() / "config.json");

  ASSERT_NO_FATAL_FAILURE(listen_everywhere("theme-changed"));
  // The active theme is saved over itself with the same tokens, and the windows must hear of it
  // all the same.
  Json saved = call("settings", "save_custom_theme", {{"name", "mine"}, {"overwrite", true}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  for (auto label : kWindows) {
    ASSERT_TRUE(gtk::spin_until([&] { return heard(label).size() == 1; }, kThemePagesDeadline))
        << label << ": " << heard(label).size();
    Json event = heard(label)[0];
    EXPECT_EQ(event["themeName"], "mine") << label;
    EXPECT_EQ(event["theme"]["--kv-accent"], "#112233") << label;
  }
  EXPECT_EQ(testing::read_file(root() / "config.json"), settings_file);

  // Importing a new version of the active drop-in: its new tokens, again without a write.
  testing::write_file(home_.path() / "mine.json", R"({"--kv-accent": "#445566"})");
  Json imported = call("settings", "import_theme", {{"path", "~/mine.json"}, {"overwrite", true}});
  ASSERT_TRUE(imported.contains("ok")) << imported;
  for (auto label : kWindows) {
    // The list is not reset after the first event, so a size of 2 means that the import added one
    // event in this window.
    ASSERT_TRUE(gtk::spin_until([&] { return heard(label).size() == 2; }, kThemePagesDeadline))
        << label << ": " << heard(label).size();
    EXPECT_EQ(heard(label)[1]["theme"]["--kv-accent"], "#445566") << label;
  }
  EXPECT_EQ(testing::read_file(root() / "config.json"), settings_file);

  // An argument the decoder refuses answers the page before anything runs.
  Json refused = call("settings", "export_theme", {{"name", "mine"}, {"directory", 5}});
  EXPECT_EQ(refused["error"],
            "invalid args `directory` for command `export_theme`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(ThemePagesTest, TheFilePanelIsTransientForSettingsAndNeverHoldsTheOtherWindows) {
  ASSERT_NO_FATAL_FAILURE(open_windows());
  const unsigned long settings_xid = xid_of(shell_->window("settings")->gtk_window());

  // A theme saved under a name typed without an extension.
  start("settings", "choose_settings_file",
        {{"purpose", "themeSave"}, {"suggested", "sunset.json"}});
  GtkWindow* panel = chooser();
  ASSERT_NE(panel, nullptr) << "no file panel appeared";
  char settings_hex[32];
  // xprop prints window ids as lower-case hex: an id of 27262983 is looked for as "0x1a00007".
  std::snprintf(settings_hex, sizeof settings_hex, "0x%lx", settings_xid);
  const std::string transient =
      run("xprop -id " + std::to_string(xid_of(panel)) + " WM_TRANSIENT_FOR");
  EXPECT_NE(transient.find(settings_hex), std::string::npos) << transient;
  // The bar keeps answering while the panel is open.
  Json bar = call("bar", "get_surface_context", Json::object());
  EXPECT_TRUE(bar.contains("ok")) << bar;
  // A failed evaluation turns into "gone", so a page that has stopped working cannot pass for one
  // whose answer is still pending.
  EXPECT_EQ(js("settings", "return window.__answer;").value_or(Json("gone")), Json(nullptr));

  const fs::path typed = home_.path() / "sunset-copy";
  // Ctrl+A selects the suggested name, so the typed path replaces it. Return goes in a separate
  // call because xdotool's `type` takes the rest of its arguments as text to type.
  keys(panel, "key --clearmodifiers ctrl+a type --delay 20 '" + typed.string() + "'");
  keys(panel, "key Return");
  Json chosen = answer("settings");
  // The typed name has no extension, so the panel's answer must carry the added ".json".
  EXPECT_EQ(chosen, (Json{{"ok", typed.string() + ".json"}}));

  // Escape on an open panel: nothing chosen.
  start("settings", "choose_settings_file", {{"purpose", "themeImport"}});
  panel = chooser();
  ASSERT_NE(panel, nullptr);
  keys(panel, "key Escape");
  // Cancelling is a normal reply of null, not an error. start() cleared the earlier answer, so the
  // path chosen before cannot show up here.
  EXPECT_EQ(answer("settings"), (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace korvel::commands
