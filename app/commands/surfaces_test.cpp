// The four surfaces in real web views on korvel's own embedded pages, with the page
// commands registered: every page learns its role from its window and reports ready.
#include "app/surfaces/surface_manager.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/commands/test_shell.hpp"
#include "app/gtk/glib_support.hpp"
#include "app/listeners/listeners.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/services/services.hpp"
#include "app/webshell/page_eval.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/context.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::surfaces {
namespace {

using Json = nlohmann::json;
// An upper limit for a wait on the pages, not a delay: the waits poll a condition and end once it
// holds.
constexpr auto kSurfacesDeadline = std::chrono::seconds(60);

// Distinct opaque colours among the pixels of a snapshot of the view.
std::size_t distinct_colours(WebKitWebView* view) {
  // Filled in by the snapshot callback, which runs while spin_until below turns the main loop. The
  // flag is separate from the surface because a failed snapshot also finishes, with a null
  // surface.
  struct Out {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } out;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* v, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(v), res, nullptr);
        o->done = true;
      },
      &out);
  gtk::spin_until([&] { return out.done; }, kSurfacesDeadline);
  // A snapshot that failed or never came counts as no colours, which fails a caller that asks for
  // a minimum.
  if (!out.surface) return 0;
  // Cairo wants pending drawing flushed before the pixel memory is read directly.
  cairo_surface_flush(out.surface);
  std::set<std::uint32_t> colours;
  int w = cairo_image_surface_get_width(out.surface);
  int h = cairo_image_surface_get_height(out.surface);
  int stride = cairo_image_surface_get_stride(out.surface);
  const unsigned char* data = cairo_image_surface_get_data(out.surface);
  // Null pixel data ends the loop at once and gives 0. Rows are found by the stride, which is in
  // bytes and may be larger than four times the width.
  for (int y = 0; data && y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      // The top byte of a pixel is its alpha. 0xff202020 is counted, 0x80202020 is not, so
      // see-through pixels cannot pass for painted content.
      if ((row[x] >> 24) == 0xff) colours.insert(row[x]);
    }
  }
  // The finish call hands the surface over to its caller, so it is released here.
  cairo_surface_destroy(out.surface);
  return colours.size();
}

// Waiting and recording helpers for the tests below. The two signal helpers belong together:
// record_signals must run before the event of interest is sent, since await_signals only reads the
// array that it left in the page.
class SurfacesTest : public TestShell {
 protected:
  // Polls the manager's record of each surface, and one pass must find all of them ready. Returns
  // false when the deadline passes first.
  bool all_ready(const std::vector<SurfaceKind>& kinds) {
    return gtk::spin_until(
        [&] {
          for (auto kind : kinds) {
            if (page_readiness(manager(), kind) != PageReadiness::kReady) return false;
          }
          return true;
        },
        kSurfacesDeadline);
  }

  // Runs the plugin event listener for `bus` on the runtime, reading from `rx`.
  auto spawn_listener(plugins::PluginEventBus bus,
                      std::shared_ptr<plugins::PluginEventReceiver> rx = nullptr) {
    // Subscribes here and not inside the coroutine, so events emitted right after this function
    // returns are already queued for the listener. A test passes its own receiver when it wants
    // events to pile up first.
    if (!rx) rx = std::make_shared<plugins::PluginEventReceiver>(bus.subscribe());
    return base::spawn(
        rt_, "plugin event listener", [this, bus, rx]() -> boost::asio::awaitable<void> {
          // Moves the receiver out of the shared pointer, so a caller that passed one in must not
          // read from it afterwards.
          co_await listeners::run_plugin_event_listener(*shell_, services_, std::move(*rx), bus);
        });
  }
  // Has the page of `view` keep a line for each of `events` it is sent, in arrival order: the
  // event's name, then a space and the payload's field when one is named ("*": the payload).
  static ::testing::AssertionResult record_signals(
      WebKitWebView* view, const std::vector<std::pair<std::string, std::string>>& events) {
    // Starts a fresh array, so a second call on the same page drops the lines recorded before it.
    std::string script = "const k = window.__KORVEL_INTERNALS__; window.__signals = [];";
    for (const auto& [event, field] : events) {
      // Builds the JavaScript for the part after the name. The pair {"plugin-status", "status"}
      // with a payload whose status is "running" records "plugin-status running"; with an empty
      // field it records just "plugin-status". Dumping the names through Json quotes them as
      // script strings.
      std::string part = field.empty()  ? "''"
                         : field == "*" ? "' ' + String(m.payload)"
                                        : "' ' + String(m.payload[" + Json(field).dump() + "])";
      script += "await k.listen(" + Json(event).dump() + ", (m) => window.__signals.push(" +
                Json(event).dump() + " + " + part + "));";
    }
    // Each listen call is awaited in the script, so the listeners are registered by the time this
    // returns.
    auto done = webshell::eval_in_page(view, script + "return true;");
    if (!done) return ::testing::AssertionFailure() << done.error();
    return ::testing::AssertionSuccess();
  }
  // Waits until the lines recorded so far satisfy `enough`; `seen` gets the last of them.
  static ::testing::AssertionResult await_signals(WebKitWebView* view,
                                                  const std::function<bool(const Json&)>& enough,
                                                  Json* seen = nullptr) {
    // Starts out as a null value and not as an error, so it can be read below whatever the polling
    // did.
    std::expected<Json, webshell::WebshellError> got;
    bool ok = gtk::spin_until(
        [&] {
          got = webshell::eval_in_page(view, "return window.__signals;");
          // A failed evaluation counts as not yet and is tried again; the predicate sees
          // successful results only.
          return got && enough(*got);
        },
        kSurfacesDeadline);
    // Filled in after a timeout too, so a later comparison can print what did arrive.
    if (got && seen) *seen = *got;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (got ? got->dump() : got.error().message());
  }
  // The text a plugin tile's markup shows in the bar page, null while it has none.
  static std::expected<Json, webshell::WebshellError> tile_text(WebKitWebView* bar,
                                                                std::string_view key) {
    // A selector does not reach into a shadow root, so the lookup goes host, root, content in
    // steps. A missing step gives undefined, which the last operator turns into null. The key goes
    // into the selector unescaped, so it must not contain quotes.
    return webshell::eval_in_page(
        bar, "return document.querySelector('.plugin-markup-host[data-tile-id=\"" +
                 std::string(key) +
                 "\"]')?.shadowRoot?.querySelector('.kv-root')?.textContent ?? null;");
  }
};

TEST_F(SurfacesTest, EveryPageLearnsItsRoleAndReportsReady) {
  testing::CaptureLogs logs;
  // Comes first in the surface tests because the context of a surface cannot be computed before a
  // monitor is selected.
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  const std::vector<SurfaceKind> kinds = {SurfaceKind::kBar, SurfaceKind::kOverlay,
                                          SurfaceKind::kNotifications, SurfaceKind::kSettings};
  // All four are created before the wait, so their pages load side by side within one deadline.
  for (auto kind : kinds) ASSERT_TRUE(ensure_surface(manager(), *shell_, kind));
  ASSERT_TRUE(all_ready(kinds)) << "not every surface reported ready";

  for (auto kind : kinds) {
    std::string label(surface_label(kind));
    auto role = webshell::eval_in_page(shell_->window(label)->web_view(),
                                       "return document.documentElement.dataset.kvSurface;");
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, label);
  }
  // The work area reached the page in CSS pixels, as the native side computed it.
  auto context = surface_context(manager(), "bar");
  ASSERT_TRUE(context);
  auto width = webshell::eval_in_page(
      shell_->window("bar")->web_view(),
      "return document.documentElement.style.getPropertyValue('--kv-work-area-width');");
  ASSERT_TRUE(width);
  // The page holds a string, so the expected value is quoted: a width of 1920.0 becomes "1920px".
  // The conversion to int drops any fraction.
  EXPECT_EQ(*width, Json::parse("\"" + std::to_string(int(context->work_area_width)) + "px\""));

  // The settings window was prewarmed without a request: it stays hidden after its ready.
  EXPECT_FALSE(shell_->window("settings")->visible());
  EXPECT_TRUE(shell_->window("bar")->visible());
  // A page that painted nothing would give one flat colour, or none at all if it is transparent,
  // so three means that something was drawn.
  EXPECT_GE(distinct_colours(shell_->window("bar")->web_view()), 3u) << "the bar looks blank";

  // No page reported a failure of its boot through the page log.
  for (const auto& e : logs.events()) {
    if (e.target == "korvel::shell") EXPECT_NE(e.level, log::Level::kError) << e.message;
  }
  // Equality also catches a page that reports ready twice, not just one that never does.
  EXPECT_EQ(logs.with_message("surface ready").size(), kinds.size());
}

TEST_F(SurfacesTest, HeldContentReachesAPageOnlyWhenItIsReady) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  // A group asked for while the settings page loads is delivered on its ready.
  ASSERT_TRUE(show_settings_group(manager(), *shell_, "plugins/store"));
  // The state is open as soon as the group is asked for, before the page can show it.
  EXPECT_EQ(settings_state(manager()), SettingsState::kOpen);
  // A popup for a notifications window that does not exist yet creates it and waits.
  ASSERT_TRUE(
      deliver_popup(manager(), *shell_,
                    R"({"pluginId":"clock","tileId":"t","target":"popup","html":"<b>hi</b>",)"
                    R"("ttlMs":null,"instanceId":1,"generation":0})"));
  {
    // The guard ends with this block, so the state is not held while all_ready runs the main loop
    // and the pages report ready.
    auto state = manager().lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->buffered_popups.size(), 1u);
  }
  ASSERT_TRUE(all_ready({SurfaceKind::kSettings, SurfaceKind::kNotifications}));
  // The counterpart of the prewarmed window, which stays hidden: here a request was waiting, so
  // becoming ready shows the window.
  EXPECT_TRUE(shell_->window("settings")->visible());
  auto state = manager().lock();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)->buffered_popups.empty());
  // Delivery uses up the request, while the group itself stays on record as the current one.
  EXPECT_FALSE((*state)->requested_settings_group);
  EXPECT_EQ((*state)->settings_group, "plugins/store");
}

TEST_F(SurfacesTest, ContextFailsWithTheSentencesThePagesShow) {
  // Even a known label fails at this point, because no monitor has been selected yet.
  EXPECT_EQ(surface_context(manager(), "bar").error().message(),
            "monitor selection is not initialized");
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  // Labels are matched with their case, so "Bar" is not "bar".
  EXPECT_EQ(surface_context(manager(), "Bar").error().message(), "unknown surface label `Bar`");
  {
    // Points the selection at a monitor that is not in the connected list, as if it had been
    // unplugged. The guard must go before surface_context is called again.
    auto state = manager().lock();
    ASSERT_TRUE(state);
    (*state)->effective_monitor_id = "other:gone";
  }
  EXPECT_EQ(surface_context(manager(), "bar").error().message(),
            "effective monitor is no longer connected");
  // The manager refuses this by itself, apart from the check the close_surface command makes
  // before it gets there.
  EXPECT_EQ(dismiss_surface(manager(), *shell_, SurfaceKind::kBar).error().message(),
            "persistent surface `bar` cannot be closed");
  EXPECT_EQ(initialize_monitor_selection(manager(), {}, std::nullopt).error().message(),
            "no connected monitor is available");
}

TEST_F(SurfacesTest, EscapeInTheSettingsPageHidesTheWindowAndTellsTheBar) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(show_settings_group(manager(), *shell_, "system/legal"));
  ASSERT_TRUE(all_ready({SurfaceKind::kBar, SurfaceKind::kSettings}));
  WebKitWebView* bar = shell_->window("bar")->web_view();
  // Recording starts once both pages are ready and the settings have been opened, so the closing
  // is the one change it is expected to catch.
  ASSERT_TRUE(record_signals(bar, {{"settings-open-changed", "*"}}));
  WebKitWebView* settings = shell_->window("settings")->web_view();
  // The panel shows the page it was opened at, with its close button focused.
  auto shown = webshell::eval_in_page(settings, R"(
      return { page: document.querySelector('.settings-content')?.getAttribute('aria-label'),
               focused: document.activeElement?.getAttribute('aria-label') };)");
  ASSERT_TRUE(shown) << shown.error();
  // The group "system/legal" led to the page labelled Legal, so the whole path was followed and
  // not just its first part.
  EXPECT_EQ(*shown, (Json{{"page", "Legal"}, {"focused", "Close settings"}}));

  // The event is dispatched on the page's window object, so it tests the page's own key handling
  // and not the toolkit's delivery of keys.
  ASSERT_TRUE(webshell::eval_in_page(
      settings,
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); "
      "return true;"));
  // The page asks for the hiding through a command, which takes effect some time after the script
  // has returned, hence the wait.
  ASSERT_TRUE(
      gtk::spin_until([&] { return !shell_->window("settings")->visible(); }, kSurfacesDeadline));
  EXPECT_EQ(settings_state(manager()), SettingsState::kClosed);
  // Compares the whole array, so a second signal or a payload of true does not pass for the
  // expected one.
  EXPECT_TRUE(await_signals(
      bar, [](const Json& told) { return told == Json::array({"settings-open-changed false"}); }));

  // The bar's page may not close any window; the bar itself cannot be closed.
  auto refused = webshell::eval_in_page(bar, R"(
      try { await window.__KORVEL_INTERNALS__.invoke('close_surface'); return 'closed'; }
      catch (e) { return String(e); })");
  ASSERT_TRUE(refused);
  // This is the access list's sentence and not the one about persistent surfaces, so the call was
  // turned down before the command's own check for the bar.
  EXPECT_EQ(*refused, "Command close_surface not allowed by ACL");
  EXPECT_TRUE(shell_->window("bar")->visible());
}

TEST_F(SurfacesTest, PluginEventsReachTheBarThroughTheListener) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(all_ready({SurfaceKind::kBar}));
  plugins::PluginEventBus bus;
  // Set before the listener starts, because the listener is given the services and works on this
  // registry.
  services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(bus);
  auto listener = spawn_listener(bus);
  // A second receiver shows how many owners an event has once the listener is done with it.
  auto probe = bus.subscribe();
  plugins::PluginDescriptor clock{.plugin_id = "clock", .name = "Clock"};
  clock.tiles.push_back({.id = "time", .name = "Time"});
  // The plugin is announced with its tile before anything is rendered for it. The page's key for
  // that tile is built from both ids: "plugin:clock:time".
  bus.emit(plugins::PluginAdded{clock});
  bus.emit(plugins::PluginRender{"clock", "time", plugins::RenderTarget::kTile, "<b>12:00</b>",
                                 std::nullopt});

  WebKitWebView* bar = shell_->window("bar")->web_view();
  std::expected<Json, webshell::WebshellError> body;
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        body = tile_text(bar, "plugin:clock:time");
        return body && *body == "12:00";
      },
      kSurfacesDeadline))
      << (body ? body->dump() : body.error().message());
  // The listener let go of the events it handled exactly once: the bus and the probe own them.
  auto added = probe.try_recv();
  ASSERT_TRUE(added && *added);
  // A listener still holding the event would make this 3.
  EXPECT_EQ((*added)->use_count(), 2);
  // The bar took the render; what a late page loads comes from the registry.
  EXPECT_EQ(services_.plugin_ui->take_json(&manager(), "bar"), "[]");
  EXPECT_EQ(Json::parse(services_.plugin_ui->get_json("bar")).size(), 1u);

  bus.emit(plugins::PluginRemoved{"clock"});
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        auto gone = webshell::eval_in_page(
            bar, "return document.querySelector('[data-tile-id=\"plugin:clock:time\"]') === null;");
        return gone && *gone == true;
      },
      kSurfacesDeadline));
  // Removal clears the stored render as well, so a page loaded later would not bring the tile
  // back.
  EXPECT_EQ(services_.plugin_ui->get_json("bar"), "[]");
  listener.abort();
  // Aborting only asks the coroutine to stop. It refers to the fixture's shell and services, so
  // the test waits for its end before they are torn down.
  listener.wait_blocking(std::chrono::seconds(5));
}

TEST_F(SurfacesTest, AFloodOfRendersReachesTheBarAsAFewSignals) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(all_ready({SurfaceKind::kBar}));
  WebKitWebView* bar = shell_->window("bar")->web_view();
  // Next to the page's own pulls, one of ours on every signal, each result kept.
  auto watching = webshell::eval_in_page(bar, R"(
      const k = window.__KORVEL_INTERNALS__;
      window.__signals = 0;
      window.__pulls = [];
      await k.listen('plugin-ui-bar', async () => {
        window.__signals++;
        window.__pulls.push(await k.invoke('take_plugin_ui'));
      });
      return true;)");
  ASSERT_TRUE(watching) << watching.error();

  Json command = Json::array({KORVEL_FAKE_PLUGIN, "render-flood"});
  // One tile is flooded and the other stays still, so the test can tell new content from content
  // that is merely handed out again.
  Json manifest = {
      {"id", "flood"},
      {"name", "Flood"},
      {"version", "1.0.0"},
      {"protocolVersion", 1},
      {"runtime", "exec"},
      {"command", command},
      {"tiles", {{{"id", "main"}, {"name", "Main"}}, {{"id", "still"}, {"name", "Still"}}}}};
  providers::ProviderHub hub{rt_};
  plugins::SupervisorOptions options;
  options.python_install_dir = root() / "tools";
  // Blocks until the coroutine has finished, so the options and the hub it refers to outlive its
  // use of them.
  auto started = testing::block_on(
      rt_,
      [&]()
          -> boost::asio::awaitable<std::expected<plugins::SupervisorStart, config::ConfigError>> {
        auto r = co_await plugins::start_plugin_supervisor(rt_, root(), options, hub);
        co_return r;
      },
      kSurfacesDeadline);
  ASSERT_TRUE(started) << started.error().message();
  plugins::PluginSupervisor supervisor = started->supervisor;
  plugins::PluginEventBus bus = supervisor.events();
  // Built on the supervisor's own bus, the same one the listener reads, so renders from the real
  // plugin process take the usual path.
  services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(bus);
  auto listener = spawn_listener(bus);

  // The plugin comes once the listener is there to see it added.
  testing::write_file(root() / "plugins" / "flood" / "korvel.json", manifest.dump());
  std::expected<Json, webshell::WebshellError> shown;
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        shown = tile_text(bar, "plugin:flood:main");
        // The last render of the flood shows 1000. Earlier ones may be skipped on the page, so
        // only the final text is waited for.
        return shown && *shown == "1000";
      },
      kSurfacesDeadline))
      << (shown ? shown->dump() : shown.error().message());
  auto seen =
      webshell::eval_in_page(bar, "return {signals: window.__signals, pulls: window.__pulls};");
  ASSERT_TRUE(seen) << seen.error();
  // A thousand renders, signalled once per batch rather than once per render.
  EXPECT_GE((*seen)["signals"].get<int>(), 1);
  // For a thousand renders this means at least ten to a signal on average. The bound is loose
  // because the batching depends on timing.
  EXPECT_LE((*seen)["signals"].get<int>(), 100);
  // No pull returns what an earlier one (or the page) already took: the still tile at most
  // once, the flooding tile only with newer renders than before.
  int still = 0;
  // Kept across pulls, so each number is compared with the highest seen in any pull before it.
  int last_main = 0;
  for (const Json& pull : (*seen)["pulls"]) {
    std::set<std::string> tiles;
    for (const Json& item : pull) {
      std::string tile = item["tileId"];
      // Within one pull a tile may appear once only: a newer render replaces an older one that is
      // still waiting.
      EXPECT_TRUE(tiles.insert(tile).second) << pull.dump();
      if (tile == "still") ++still;
      if (tile == "main") {
        std::string html = item["html"];
        auto digits = html.find_first_of("0123456789");
        if (digits == std::string::npos) continue;  // the render it greets the host with
        // Parsing starts at the first digit and stops at the next character that is not one, so
        // "<b>412</b>" gives 412.
        int n = std::stoi(html.substr(digits));
        // Strictly greater, so a pull that returned render 412 again after 412 would fail.
        EXPECT_GT(n, last_main) << pull.dump();
        last_main = n;
      }
    }
  }
  EXPECT_LE(still, 1);
  // The listener is ended before the supervisor whose bus it reads is shut down.
  listener.abort();
  listener.wait_blocking(std::chrono::seconds(5));
  testing::block_on(
      rt_, [&] { return plugins::shutdown_supervisor(supervisor); }, kSurfacesDeadline);
}

TEST_F(SurfacesTest, PopupRendersReachTheNotificationsPageOnlyWhilePopupsAreOn) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(all_ready({SurfaceKind::kBar}));
  WebKitWebView* bar = shell_->window("bar")->web_view();
  ASSERT_TRUE(record_signals(bar, {{"plugin-status", ""}}));
  plugins::PluginEventBus bus;
  services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(bus);
  auto listener = spawn_listener(bus);
  auto statuses_seen = [&](std::size_t n) {
    // Waits for an exact count, so the recorder must have been empty before the first status.
    return await_signals(bar, [n](const Json& seen) { return seen.size() == n; });
  };
  testing::CaptureLogs logs;

  ASSERT_TRUE(services_.config->update([](config::KorvelConfig& c) { c.popups.enabled = false; }));
  bus.emit(plugins::PluginRender{"mail", "inbox", plugins::RenderTarget::kPopup, "<p>popup off</p>",
                                 std::nullopt});
  // The status serves as a marker: events are handled in order, so once the bar has been told of
  // it, the popup emitted before it has been dealt with. Without it, the missing window could just
  // mean that the listener had not got that far.
  bus.emit(plugins::PluginStatusChanged{"mail", plugins::PluginStatus::kRunning, std::nullopt});
  ASSERT_TRUE(statuses_seen(1));
  // Dropped without a trace: no window was made for it and nothing was logged.
  EXPECT_EQ(shell_->window("notifications"), nullptr);
  EXPECT_TRUE(logs.with_message("failed to present plugin popup").empty());

  ASSERT_TRUE(services_.config->update([](config::KorvelConfig& c) { c.popups.enabled = true; }));
  auto shown_popups = [&](const std::string& want) {
    return gtk::spin_until(
        [&] {
          webshell::Window* window = shell_->window("notifications");
          // The window does not exist until a popup is presented, so its absence means keep
          // waiting.
          if (!window) return false;
          auto got = webshell::eval_in_page(window->web_view(), R"(
              return Array.from(document.querySelectorAll('.plugin-markup-host'))
                  .map((h) => (h.shadowRoot ?? h).textContent).join('|');)");
          // The texts of all popups are joined and searched, so the wanted one is found next to
          // others that are still showing.
          return got && got->is_string() && got->get<std::string>().find(want) != std::string::npos;
        },
        kSurfacesDeadline);
  };
  // Before its page is ready the popup waits for it; afterwards it goes straight there.
  bus.emit(plugins::PluginRender{"mail", "inbox", plugins::RenderTarget::kPopup, "<p>popup on</p>",
                                 std::nullopt});
  EXPECT_TRUE(shown_popups("popup on"));
  ASSERT_TRUE(all_ready({SurfaceKind::kNotifications}));
  // Its text differs from the first popup's, so that one, if still on the page, cannot satisfy the
  // second wait.
  bus.emit(plugins::PluginRender{"mail", "inbox", plugins::RenderTarget::kPopup,
                                 "<p>popup again</p>", 5000});
  EXPECT_TRUE(shown_popups("popup again"));
  EXPECT_TRUE(logs.with_message("failed to present plugin popup").empty());
  listener.abort();
  listener.wait_blocking(std::chrono::seconds(5));
}

TEST_F(SurfacesTest, AListenerThatFellBehindRebuildsThePluginUiAndTellsTheBar) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(all_ready({SurfaceKind::kBar}));
  WebKitWebView* bar = shell_->window("bar")->web_view();
  ASSERT_TRUE(record_signals(bar, {{"plugin-ui-bar", ""}, {"plugin-status", "status"}}));
  plugins::PluginEventBus bus;
  services_.plugin_ui = std::make_shared<plugin_ui::PluginUiRegistry>(bus);
  // The receiver misses the first seven of these before the listener reads it.
  auto rx = std::make_shared<plugins::PluginEventReceiver>(bus.subscribe());
  bus.emit(plugins::PluginStatusChanged{"clock", plugins::PluginStatus::kStarting, std::nullopt});
  // With the two statuses this makes 71 events. The first seven, the starting status and renders 0
  // to 5, are lost; renders 6 to 68 and the running status, 64 in all, are still queued.
  for (int i = 0; i < 69; ++i)
    bus.emit(plugins::PluginRender{"clock", "time", plugins::RenderTarget::kTile, std::to_string(i),
                                   std::nullopt});
  bus.emit(plugins::PluginStatusChanged{"clock", plugins::PluginStatus::kRunning, std::nullopt});
  testing::CaptureLogs logs;
  auto listener = spawn_listener(bus, rx);
  Json seen;
  ASSERT_TRUE(await_signals(
      bar, [](const Json& s) { return s.size() >= 2; }, &seen));
  // The lost start-up status stays lost; the queued one goes first, then the bar is told.
  EXPECT_EQ(seen, Json({"plugin-status running", "plugin-ui-bar"}));
  auto lagged = logs.with_message("plugin event listener lagged");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].field("skipped"), "7");
  // The tile keeps its latest render only, and 68 is the last number of the loop. Both sides are
  // parsed, so the order of the keys does not matter.
  EXPECT_EQ(Json::parse(services_.plugin_ui->get_json("bar")),
            Json::parse(R"([{"pluginId":"clock","tileId":"time","target":"tile","html":"68"}])"));
  listener.abort();
  listener.wait_blocking(std::chrono::seconds(5));
}

TEST(ChannelMessageScript, WritesTheMessageAndItsIndexWithoutSpaces) {
  // The first number is the channel's id and the second the message's index. JSON text is pasted
  // in as it stands, so the page gets an object and not a string.
  EXPECT_EQ(commands::channel_message_script(4, 9, std::string(R"({"a":1})")),
            R"(window.__KORVEL_INTERNALS__.__channel(4, {message:{"a":1},index:9});)");
  EXPECT_EQ(commands::channel_message_script(4, 0, std::vector<std::uint8_t>{0, 255}),
            "window.__KORVEL_INTERNALS__.__channel(4, {message:new Uint8Array([0,255]).buffer,"
            "index:0});");
  // An empty text is written as null, since pasting it in would leave "message:" without a value
  // and break the script.
  EXPECT_EQ(commands::channel_message_script(1, 2, std::string()),
            "window.__KORVEL_INTERNALS__.__channel(1, {message:null,index:2});");
}

TEST_F(SurfacesTest, ChannelMessagesReportWhetherThePageTookThem) {
  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  ASSERT_TRUE(all_ready({SurfaceKind::kBar}));
  WebKitWebView* bar = shell_->window("bar")->web_view();
  // Opens a channel in the page and returns its id for the native side to address. Byte messages
  // are turned into plain arrays, because an ArrayBuffer would not survive the trip back as JSON.
  auto id = webshell::eval_in_page(bar, R"(
      window.__got = [];
      return window.__KORVEL_INTERNALS__.channel((m) => window.__got.push(
          {index: m.index, bytes: m.message instanceof ArrayBuffer
              ? Array.from(new Uint8Array(m.message)) : m.message})).id;)");
  ASSERT_TRUE(id) << id.error();

  testing::CaptureLogs logs;
  std::vector<commands::ChannelDelivery> outcomes;
  // The outcome arrives by callback, and the vector it fills is local, so the test must wait for
  // all four before going on.
  auto record = [&](commands::ChannelDelivery d) { outcomes.push_back(d); };
  commands::deliver_channel_message(*shell_, "bar", id->get<std::uint32_t>(), 0,
                                    std::vector<std::uint8_t>{0, 7, 255}, record);
  commands::deliver_channel_message(*shell_, "bar", id->get<std::uint32_t>(), 1,
                                    std::string(R"({"a":1})"), record);
  // Two ways to fail: the bar page has no channel with this id, and the next call names a window
  // that does not exist. Both must still report an outcome, or the wait below would run out.
  commands::deliver_channel_message(*shell_, "bar", 999999, 2, std::string("1"), record);
  commands::deliver_channel_message(*shell_, "nowhere", 1, 3, std::string("1"), record);
  ASSERT_TRUE(gtk::spin_until([&] { return outcomes.size() == 4; }, kSurfacesDeadline));
  using D = commands::ChannelDelivery;
  EXPECT_EQ(outcomes.size(), 4u);
  // Evaluations finish in any order; count them.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), D::kHandled), 2);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), D::kFailed), 2);
  auto got = webshell::eval_in_page(bar, "return window.__got;");
  ASSERT_TRUE(got);
  // The bytes 0 and 255 at the ends of the range arrive unchanged, and neither failed message left
  // anything in the page.
  EXPECT_EQ(*got, Json::parse(R"([{"index":0,"bytes":[0,7,255]},{"index":1,"bytes":{"a":1}}])"));
  std::size_t dropped = 0;
  for (const auto& e : logs.events()) {
    // Picks out the errors of message delivery by their target, so unrelated log lines do not
    // disturb the count. Each of the two failures is logged once.
    if (e.target == "korvel::frame_ipc" && e.level == log::Level::kError) ++dropped;
  }
  EXPECT_EQ(dropped, 2u);
}

}  // namespace
}  // namespace korvel::surfaces
