/*
 * Carries three broadcast streams to the pages as events: settings changes, plugin events and the
 * runtime status. Each listener is a coroutine that loops on its receiver, ends when the channel
 * closes, and after a lag logs how many messages it missed and goes on. A settings change is first
 * turned into a list of events, then sent; plugin renders other than popups are gathered into
 * batches for plugin_ui. Window titles and the bar's placement are posted to the main thread. The
 * listeners hold the shell and services by reference, so both must outlive them.
 */
#include "app/commands/listeners.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "app/commands/page_state.hpp"
#include "app/commands/plugin_ui.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/json_string.hpp"
#include "core/config/page_form.hpp"
#include "core/i18n/locale.hpp"
#include "core/json/value.hpp"

namespace korvel::commands {
namespace {

constexpr std::string_view kConfigTarget = "korvel::commands::config";
constexpr std::string_view kPluginTarget = "korvel::commands::plugin_events";
constexpr std::string_view kRuntimeTarget = "korvel::commands::runtime";

// One member written by a page-form writer, wrapped as an object: {"layout":{...}}.
template <class Write>
std::string member_object(Write write) {
  // The writer continues an object whose "{" is already in its text, so the closing brace has to
  // be added by hand after take().
  json::Writer w = json::Writer::appending_to_object("{", true);
  auto done = write(w);
  if (!done) return {};
  std::string out = w.take();
  out += '}';
  return out;
}

// The key "order" with the items a and b gives {"order":["a","b"]}. An empty list still writes [],
// so the pages learn that a list was cleared.
std::string string_list_object(std::string_view key, const std::vector<std::string>& items) {
  json::Writer w;
  w.begin_object();
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string settings_title(const nlohmann::json& locale) {
  std::string title = "Settings";
  // The locale is one flat object, so "settings.title" is a single key and not a path. A missing
  // key, a value that is no string, or a locale that is no object keeps the English title.
  if (auto it = locale.find("settings.title"); it != locale.end() && it->is_string())
    title = it->get<std::string>();
  return title + " \u2013 korvel";
}

}  // namespace

void emit_to_pages(webshell::Shell& shell, std::string event, std::string payload_json) {
  shell.emit(std::move(event), std::move(payload_json));
}

// Gives one event for each changed section, in the order changed_sections returns them. A payload
// holds the section's whole current value, not the difference from the previous one.
// `resolved_locale` may be null; it is written only when the language changed and otherwise keeps
// what it held.
std::vector<PageEvent> config_change_events(const config::ConfigChange& change,
                                            const std::filesystem::path& data_root,
                                            nlohmann::json* resolved_locale) {
  const config::KorvelConfig& b = change.current;
  using W = json::Writer;
  using config::PageSection;
  std::vector<PageEvent> out;
  for (PageSection section : config::changed_sections(change.previous, b)) {
    switch (section) {
      case PageSection::kLanguage: {
        nlohmann::json locale = i18n::resolve_locale(data_root, b.language);
        std::string payload = "{\"language\":";
        base::append_json_string(payload, b.language);
        payload += ",\"locale\":";
        payload += json::dump_tree(locale);
        payload += '}';
        out.push_back({"locale-changed", std::move(payload)});
        // Moved only after the payload was written from the same tree; any earlier and the pages
        // would get an emptied locale. Handing it out spares the caller a second resolve.
        if (resolved_locale) *resolved_locale = std::move(locale);
        break;
      }
      case PageSection::kLayout:
        out.push_back({"layout-changed", member_object([&](W& w) {
                         return config::write_layout_field(w, b.layout);
                       })});
        break;
      case PageSection::kZOrder:
        out.push_back({"z-order-changed", member_object([&](W& w) {
                         return config::write_z_order_field(w, b.z_order);
                       })});
        break;
      case PageSection::kEffects:
        out.push_back({"effects-changed", member_object([&](W& w) {
                         return config::write_effects_field(w, b.effects);
                       })});
        break;
      case PageSection::kAppearance:
        out.push_back({"appearance-changed", member_object([&](W& w) {
                         return config::write_appearance_field(w, b.appearance);
                       })});
        break;
      case PageSection::kPopups:
        out.push_back({"popups-changed", member_object([&](W& w) {
                         return config::write_popups_field(w, b.popups);
                       })});
        break;
      case PageSection::kSettingsWindow:
        out.push_back({"settings-window-changed", member_object([&](W& w) {
                         return config::write_settings_window_field(w, b.settings_window);
                       })});
        break;
      case PageSection::kPluginsHidden:
        out.push_back({"plugins-hidden-changed", string_list_object("disabled", b.plugins_hidden)});
        break;
      case PageSection::kPluginsDeactivated:
        out.push_back({"plugins-deactivated-changed",
                       string_list_object("deactivated", b.plugins_deactivated)});
        break;
      case PageSection::kPluginOrder:
        out.push_back({"plugin-order-changed", string_list_object("order", b.plugin_order)});
        break;
    }
  }
  return out;
}

boost::asio::awaitable<void> apply_config_change(webshell::Shell& shell, app::Services& services,
                                                 base::BroadcastReceiver<config::ConfigChange> rx) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      log::warn(kConfigTarget, "settings listener lagged", {{"skipped", next.error().missed}});
      continue;
    }
    const config::ConfigChange& change = *next;
    // Stays null unless the language changed. It is read only for "locale-changed", the one event
    // whose case fills it.
    nlohmann::json locale;
    auto events = config_change_events(change, services.data_root, &locale);
    for (auto& event : events) {
      if (event.name == "locale-changed") {
        // The settings window's title follows the language before the pages hear of it.
        std::string title = settings_title(locale);
        // The task may run after this loop has moved on to another change, so it takes its own
        // copy of the title. The surface manager and the settings window are looked up when it
        // runs, and either may be absent then.
        shell.main_thread().post([&shell, &services, title] {
          if (services.surfaces) services.surfaces->set_settings_title(title);
          if (webshell::Window* w = shell.window("settings")) w->set_title(title);
        });
      }
      shell.emit(event.name, event.payload_json);
      if (event.name == "layout-changed" && services.surfaces) {
        // The task's own copy of the pointer keeps the surface manager alive until the bar is
        // placed, even if the services let go of theirs first.
        auto surfaces = services.surfaces;
        shell.main_thread().post([&shell, surfaces] {
          if (auto placed = surfaces::place_bar(*surfaces, shell); !placed) {
            std::string error = placed.error().message();
            log::warn(kConfigTarget, "failed to apply the bar layout; keeping its place",
                      {{"error", error}});
          }
        });
      }
    }
  }
}

boost::asio::awaitable<void> run_plugin_event_listener(webshell::Shell& shell,
                                                       app::Services& services,
                                                       plugins::PluginEventReceiver rx) {
  // Static, so the numbering goes on if the listener is started again and popup ids do not repeat
  // within the process.
  static std::atomic<std::uint64_t> popup_instance{1};
  // Renders of tiles, hover cards and flyouts go to the registry in batches of up to 100 ms,
  // so a plugin that renders a thousand times a second signals the pages a few times.
  constexpr auto kBatchWindow = std::chrono::milliseconds(100);
  // Popups stay out of the batches because each is delivered on its own, with its own instance id.
  auto batched = [](const plugins::PluginEvent& e) {
    const auto* r = std::get_if<plugins::PluginRender>(&e);
    return r && r->target != "popup";
  };
  // One result taken from the channel that could not join a batch. It may be another kind of event
  // or an error, such as the channel closing, and it gets its normal handling in the next turn.
  std::optional<std::expected<plugins::SharedPluginEvent, base::RecvError>> held;
  for (;;) {
    // The exchange empties the slot while reading it, so a held result is handled once, and the
    // channel is awaited only when nothing is held.
    std::expected<plugins::SharedPluginEvent, base::RecvError> next =
        held ? std::move(*std::exchange(held, std::nullopt)) : co_await rx.recv();
    if (next && batched(**next)) {
      std::vector<plugins::PluginEvent> batch{**next};
      // The window starts at the batch's first render and later ones do not extend it. Renders at
      // 0, 40 and 90 ms go out together at about 100 ms; one at 130 ms opens the next batch.
      auto deadline = std::chrono::steady_clock::now() + kBatchWindow;
      for (;;) {
        // Takes what is already queued without waiting. An empty optional means that nothing is
        // there yet; the clock is checked only then, so a waiting backlog joins the batch even
        // past the deadline.
        auto more = rx.try_recv();
        if (!more) {
          auto now = std::chrono::steady_clock::now();
          if (now >= deadline) break;
          auto waited = co_await rx.recv_for(deadline - now);
          // Only a timeout ends the batch here. A closed channel or a lag is passed on to `held`,
          // so the renders gathered so far are delivered before the error is handled.
          if (!waited && waited.error().kind == base::ChannelError::kTimedOut) break;
          more = std::move(waited);
        }
        if (*more && batched(***more)) {
          batch.push_back(***more);
          continue;
        }
        held = std::move(*more);  // ends the batch; handled next, in bus order
        break;
      }
      if (services.plugin_ui) services.plugin_ui->deliver(services.surfaces.get(), shell, batch);
      continue;
    }
    if (!next) {
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      log::warn(kPluginTarget, "plugin event listener lagged", {{"skipped", next.error().missed}});
      continue;
    }
    // The reference points into the shared event, which `next` keeps alive for the rest of this
    // turn.
    const plugins::PluginEvent& event = **next;
    if (const auto* added = std::get_if<plugins::PluginAdded>(&event)) {
      shell.emit("plugin-added", plugin_record_json(added->plugin));
      if (services.plugin_ui)
        services.plugin_ui->deliver(services.surfaces.get(), shell, std::span(&event, 1));
    } else if (const auto* removed = std::get_if<plugins::PluginRemoved>(&event)) {
      // The reverse of the order for an added plugin: plugin_ui is handed the removal before the
      // pages hear of it.
      if (services.plugin_ui)
        services.plugin_ui->deliver(services.surfaces.get(), shell, std::span(&event, 1));
      nlohmann::ordered_json payload{{"pluginId", removed->plugin_id}};
      shell.emit("plugin-removed", payload.dump());
    } else if (const auto* status = std::get_if<plugins::PluginStatusChanged>(&event)) {
      nlohmann::ordered_json payload;
      payload["pluginId"] = status->plugin_id;
      payload["status"] = plugins::plugin_status_name(status->status);
      // The key is present even without an error, with null as its value.
      payload["error"] = status->error ? nlohmann::ordered_json(*status->error) : nullptr;
      // With the default handler, dump throws on invalid UTF-8, and an error text containing it
      // would end this listener. The replace handler writes U+FFFD for the bad bytes instead.
      shell.emit("plugin-status",
                 payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (const auto* render = std::get_if<plugins::PluginRender>(&event)) {
      if (render->target == "popup") {
        PluginUiItem item{.plugin_id = render->plugin_id,
                          .tile_id = render->tile_id,
                          .target = render->target,
                          .html = render->html,
                          .ttl_ms = render->ttl_ms,
                          .instance_id = popup_instance++,
                          .generation = 0};
        // Without a surface manager the popup is dropped, not kept for later. A failed delivery is
        // logged and the listener carries on.
        if (services.surfaces) {
          auto delivered =
              surfaces::deliver_popup(*services.surfaces, shell, plugin_ui_item_json(item));
          if (!delivered) {
            std::string error = delivered.error().message();
            log::error(kPluginTarget, "failed to deliver plugin popup",
                       {{"plugin_id", render->plugin_id}, {"error", error}});
          }
        }
        continue;
      }
      if (services.plugin_ui)
        services.plugin_ui->deliver(services.surfaces.get(), shell, std::span(&event, 1));
    }
  }
}

boost::asio::awaitable<void> run_runtime_status_listener(
    webshell::Shell& shell, base::BroadcastReceiver<plugins::RuntimeStatus> rx) {
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) {
      if (next.error().kind == base::ChannelError::kClosed) co_return;
      log::warn(kRuntimeTarget, "runtime status listener lagged",
                {{"skipped", next.error().missed}});
      // The loop resumes with the next status the channel still has; the skipped ones are not
      // sent.
      continue;
    }
    shell.emit("runtime-status", next->to_json());
  }
}

}  // namespace korvel::commands
