/*
 * Answers the bar's tool calls by reading the settings, the plugin supervisor and the provider
 * hub, and by making settings updates. Work that may touch a file goes through off_the_loop, which
 * moves it to the blocking pool and turns an exception into an internal error. Results therefore
 * often arrive as two nested expecteds: the outer one fails when the work threw, the inner one
 * when the work reported a failure. The bar state and the plugin list share one collector, so they
 * describe plugins alike. The two fixed-field writers differ just in the change they hand to
 * update_settings, while the dotted-path writer sorts its own errors.
 */
#include "core/mcp/bar_tools.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/fs_tree.hpp"
#include "core/base/runtime.hpp"
#include "core/config/value_tree.hpp"
#include "core/config/watcher.hpp"
#include "core/json/record_tree.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/package/manifest_tables.hpp"
#include "core/plugins/package/seed.hpp"
#include "core/plugins/session/events.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/providers/data.hpp"
#include "core/themes/setting_write.hpp"

namespace korvel::mcp {

namespace {

// Native path bytes need not be valid UTF-8, which a JSON text must be, so the conversion is the
// lossy one.
std::string path_text(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

// Runs `work` on the blocking pool; a throw there becomes -32603 with `what` and its text.
template <class T, class F>
BarAnswer<T> off_the_loop(CallContext& ctx, std::string_view what, F work) {
  // Declared outside the try so that both handlers feed the one error return at the end. `ctx` and
  // `what` are held across the suspension without a copy, so callers await at once and pass string
  // literals.
  std::string fault;
  try {
    co_return co_await base::run_blocking(*ctx.runtime, std::move(work));
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown failure";
  }
  co_return std::unexpected(internal_error(std::string(what) + fault));
}

// Takes the snapshot by value and moves its texts out. Fields that need no manifest are filled
// first, because a plugin known by its status alone still gets an entry.
PluginInfoOut plugin_info(const McpServer& server, plugins::PluginSnapshot snapshot,
                          const std::set<std::string, std::less<>>& updates,
                          const std::vector<std::string>& hidden) {
  PluginInfoOut out;
  out.id = snapshot.id;
  out.status.value = json::Value(plugins::plugin_status_to_json(snapshot.status));
  out.error = std::move(snapshot.error);
  if (snapshot.folder) out.dir = path_text(*snapshot.folder);
  // Built from the id alone, so it is set even when the snapshot has no folder, and it does not
  // mean that the directory exists.
  out.data_dir = path_text(server.data_root / "data" / snapshot.id);
  out.update_available = updates.contains(snapshot.id);
  // Leaves `tiles` unset, which tells a plugin without a manifest from one whose manifest declares
  // no tiles.
  if (!snapshot.manifest) return out;
  auto& manifest = snapshot.manifest->manifest;  // the snapshot is this call's own copy
  out.name = std::move(manifest.name);
  out.version = std::move(manifest.version);
  out.description = std::move(manifest.description);
  auto& tiles = out.tiles.emplace();
  for (const auto& tile : manifest.tiles) {
    // A tile record holds only texts, flags and enumerations; its writer cannot fail.
    auto tree = json::to_tree_of(tile);
    tiles.push_back(TileDefValue{json::Value(tree ? std::move(*tree) : nlohmann::json::object())});
    // Whole keys are compared, such as "plugin:weather:now" for tile "now" of "weather". Walking
    // the declared tiles keeps manifest order and drops hidden entries that name no declared tile.
    if (std::ranges::find(hidden, plugins::tile_key(snapshot.id, tile.id)) != hidden.end())
      out.hidden_tiles.push_back(tile.id);
  }
  return out;
}

// Uses the same prefix that the writers pass to off_the_loop, so a save that returns an error and
// one that throws read alike to the client.
McpError not_persisted(const config::ConfigError& error) {
  return internal_error("cannot persist config: " + error.message());
}

// One settings update on the blocking pool; the answer is `done` once it is saved (or
// needed no save).
template <class Change>
BarAnswer<AckResult> update_settings(CallContext& ctx, Change change, std::string done) {
  // `mutable` lets update() receive the change as a non-const object; in a plain lambda the
  // capture would be const.
  auto run = [server = ctx.server, change = std::move(change)]() mutable {
    return server->config->update(change);
  };
  // The outer expected fails if the update threw, the inner one if it returned a ConfigError; both
  // must be checked before `done` is true.
  auto updated = co_await off_the_loop<std::expected<void, config::ConfigError>>(
      ctx, "cannot persist config: ", std::move(run));
  if (!updated) co_return std::unexpected(std::move(updated).error());
  if (!*updated) co_return std::unexpected(not_persisted(updated->error()));
  co_return AckResult{std::move(done)};
}

// The section as `config.json` writes it, through the section's writer.
template <class Tag, class W, class V>
std::expected<Embedded<Tag>, std::string> section(W writer, const V& value) {
  // The writer adds its section as a named member of an empty object. Just the member's value is
  // kept: {"layout": {...}} becomes {...}. A writer that reports success must have added a member,
  // since begin() is dereferenced.
  auto object = nlohmann::json::object();
  if (auto written = writer(object, value); !written) return std::unexpected(written.error());
  return Embedded<Tag>{json::Value(std::move(object.begin().value()))};
}

}  // namespace

namespace plugin_tools {

std::vector<PluginInfoOut> collect_plugin_infos(const McpServer& server) {
  // Holds the ids with a pending update. An id that no snapshot carries is not looked up, so stale
  // seed entries add nothing to the answer.
  std::set<std::string, std::less<>> updates;
  for (const auto& [id, entry] : plugins::load_seed_state(server.data_root))
    if (entry.update_available) updates.insert(id);
  // Copied before the loop, so every plugin is compared with the same list even if the settings
  // change meanwhile.
  const std::vector<std::string> hidden = server.config->current().plugins_hidden;
  std::vector<PluginInfoOut> out;
  for (auto& snapshot : plugins::snapshot_plugins(server.supervisor))
    out.push_back(plugin_info(server, std::move(snapshot), updates, hidden));
  return out;
}

BarAnswer<PluginListResult> plugin_list(CallContext ctx) {
  auto list = [server = ctx.server] { return PluginListResult{collect_plugin_infos(*server)}; };
  co_return co_await off_the_loop<PluginListResult>(ctx,
                                                    "cannot list the plugins: ", std::move(list));
}

}  // namespace plugin_tools

namespace bar_tools {

BarAnswer<BarStateResult> bar_get_state(CallContext ctx) {
  using Built = std::expected<BarStateResult, std::string>;
  auto read = [server = ctx.server]() -> Built {
    // One copy serves all the sections below, so they agree with each other even if a writer runs
    // at the same time.
    const config::KorvelConfig settings = server->config->current();
    BarStateResult out;
    auto layout = section<LayoutConfigTag>(config::write_layout_value, settings.layout);
    auto z_order = section<ZOrderTag>(config::write_z_order_value, settings.z_order);
    auto shortcuts = section<ShortcutsConfigTag>(config::write_shortcuts_value, settings.shortcuts);
    auto effects = section<EffectsConfigTag>(config::write_effects_value, settings.effects);
    auto appearance =
        section<AppearanceConfigTag>(config::write_appearance_value, settings.appearance);
    auto popups = section<PopupsConfigTag>(config::write_popups_value, settings.popups);
    auto mcp = section<McpConfigTag>(config::write_mcp_value, settings.mcp);
    auto window = section<SettingsWindowConfigTag>(config::write_settings_window_value,
                                                   settings.settings_window);
    // Reports the first failure in this order. It must come before the moves below, which
    // dereference each section unchecked.
    for (const std::string* failed :
         {layout ? nullptr : &layout.error(), z_order ? nullptr : &z_order.error(),
          shortcuts ? nullptr : &shortcuts.error(), effects ? nullptr : &effects.error(),
          appearance ? nullptr : &appearance.error(), popups ? nullptr : &popups.error(),
          mcp ? nullptr : &mcp.error(), window ? nullptr : &window.error()})
      if (failed) return std::unexpected(*failed);
    out.layout = std::move(*layout);
    out.z_order = std::move(*z_order);
    out.language = settings.language;
    out.theme = settings.theme;
    out.plugin_order = settings.plugin_order;
    out.plugins_hidden = settings.plugins_hidden;
    out.plugins_deactivated = settings.plugins_deactivated;
    out.shortcuts = std::move(*shortcuts);
    out.effects = std::move(*effects);
    out.appearance = std::move(*appearance);
    out.popups = std::move(*popups);
    out.mcp = std::move(*mcp);
    out.settings_window = std::move(*window);
    // Called directly because this lambda already runs on the blocking pool, where reading the
    // seed file is allowed.
    out.plugins = plugin_tools::collect_plugin_infos(*server);
    return out;
  };
  auto built = co_await off_the_loop<Built>(ctx, "cannot read the bar state: ", std::move(read));
  if (!built) co_return std::unexpected(std::move(built).error());
  // A section that does not become JSON fails as the frame's own conversion does.
  if (!*built)
    co_return std::unexpected(
        internal_error("Failed to serialize structured content: " + built->error()));
  co_return std::move(**built);
}

BarAnswer<ProviderSnapshotResult> provider_snapshot(CallContext ctx) {
  auto events = ctx.server->providers.latest_events();
  // Keys compare as text, not by interval. The stable sort keeps the hub's order for equal keys.
  std::ranges::stable_sort(events, {}, &providers::ProviderEvent::key);
  ProviderSnapshotResult out;
  for (const auto& event : events)
    out.providers.push_back({json::Value(providers::provider_event_json(event))});
  co_return out;
}

BarAnswer<SettingsGetResult> settings_get(CallContext ctx, SettingsGetParams params) {
  // A copy of the settings and its conversion touch no file and take microseconds, so they run
  // on the call's own thread; a trip through the blocking pool would cost two thread wake-ups.
  auto tree = config::config_to_value(ctx.server->config->current());
  if (!tree) co_return std::unexpected(internal_error("cannot serialize config: " + tree.error()));
  if (!params.path) co_return SettingsGetResult{std::nullopt, json::Value(std::move(*tree))};

  const std::string& path = *params.path;
  // Points into `tree`, so the walk copies nothing until the value is found.
  const nlohmann::json* node = &*tree;
  // Has no end condition, so at least one segment is looked up: an empty path asks for a member
  // named "" and is refused.
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    // For "layout.position" the first pass takes 6 characters from 0 and the second starts at 7.
    // There `dot` is npos, and the oversized count makes substr take the rest.
    const std::string name = path.substr(start, dot - start);
    // Arrays and plain values have no members to search, so "pluginOrder.0" and
    // "layout.position.x" both end in the refusal below.
    auto member = node->is_object() ? node->find(name) : node->end();
    if (!node->is_object() || member == node->end())
      co_return std::unexpected(invalid_params("no value at config path \"" + path + "\""));
    node = &*member;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  co_return SettingsGetResult{path, json::Value(*node)};
}

BarAnswer<AckResult> settings_set(CallContext ctx, SettingsSetParams params) {
  using Written = std::expected<std::vector<std::string>, themes::SettingWriteError>;
  // The path is copied because the answer still quotes it afterwards; the value is not needed
  // again and is moved.
  auto write = [server = ctx.server, path = params.path,
                value = std::move(params.value.value)]() -> Written {
    return themes::write_setting(*server->config, path, value.tree());
  };
  auto written = co_await off_the_loop<Written>(ctx, "cannot persist config: ", std::move(write));
  if (!written) co_return std::unexpected(std::move(written).error());
  if (!*written) {
    // A ConfigError means the save failed. The other alternative, a path error, is the caller's
    // mistake unless the settings tree itself could not be built.
    if (const auto* saved = std::get_if<config::ConfigError>(&written->error()))
      co_return std::unexpected(not_persisted(*saved));
    const auto& refused = std::get<config::ConfigPathError>(written->error());
    std::string text = config::config_path_error_message(refused);
    if (refused.kind == config::ConfigPathError::Kind::kSerializeFailed)
      co_return std::unexpected(internal_error(std::move(text)));
    co_return std::unexpected(invalid_params(std::move(text)));
  }

  std::string message = "\"" + params.path + "\" updated";
  // Without a dot, find gives npos and the whole path is the root, so "mcp" and "mcp.port" both
  // get the restart note.
  const std::string_view root = std::string_view(params.path).substr(0, params.path.find('.'));
  if (root == "rendering" || root == "mcp") message += " (takes effect after an app restart)";
  const std::vector<std::string>& skipped = **written;
  // Skipped entries "a" and "b" give "; skipped theme setting(s): a; b".
  for (std::size_t i = 0; i < skipped.size(); ++i)
    message += (i == 0 ? "; skipped theme setting(s): " : "; ") + skipped[i];
  co_return AckResult{std::move(message)};
}

BarAnswer<AckResult> bar_set_position(CallContext ctx, BarSetPositionParams params) {
  const config::BarPosition edge = params.position;
  // Composed before the update runs, but sent only once the update has succeeded.
  std::string done = std::string("bar moved to layout.position=") +
                     (edge == config::BarPosition::kTop ? "top" : "bottom");
  auto change = [edge](config::KorvelConfig& next) { next.layout.position = edge; };
  co_return co_await update_settings(ctx, std::move(change), std::move(done));
}

BarAnswer<AckResult> plugin_order_set(CallContext ctx, PluginOrderSetParams params) {
  // Copies the list out of the capture instead of moving it, so running the change again would
  // store the same order.
  auto change = [order = std::move(params.order)](config::KorvelConfig& next) {
    next.plugin_order = order;
  };
  std::string done = "tile order updated";
  co_return co_await update_settings(ctx, std::move(change), std::move(done));
}

}  // namespace bar_tools

}  // namespace korvel::mcp
