/*
 * Searches applications and lists, adds, removes and launches the pinned shortcuts for MCP
 * callers. Reading bodies work on one snapshot of the settings, while adding and removing go
 * through update_pins, which applies an edit inside a single settings update. The shortcut service
 * does the searching, the icon lookup, the checks on a new pin and the launching. Its refusals are
 * turned into MCP errors and returned as the unexpected value.
 */
#include "core/mcp/shortcut_tools.hpp"

#include "core/config/watcher.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/server.hpp"
#include "core/shortcuts/error.hpp"
#include "core/shortcuts/pins.hpp"
#include "core/shortcuts/service.hpp"
#include "core/shortcuts/view.hpp"

namespace korvel::mcp::shortcut_tools {

namespace {

// An internal error, not invalid params: the arguments were acceptable and it is the saving that
// failed.
McpError persist_error(const config::ConfigError& error) {
  return internal_error("cannot persist config: " + error.message());
}

// Runs one pin edit as a settings update; the edit's own refusal writes nothing.
std::expected<void, McpError> update_pins(
    const McpServer& server,
    const std::function<std::expected<config::KorvelConfig, shortcuts::ShortcutError>(
        const config::KorvelConfig&)>& edit) {
  // The result is nested. The outer layer holds a failure of the settings update itself, the inner
  // one the answer of the edit, so the outer must be tested before it is dereferenced.
  auto done = server.config->update(
      [&](config::KorvelConfig& settings) -> std::expected<void, shortcuts::ShortcutError> {
        // The edit returns a whole new configuration, so `settings` is still untouched when it
        // refuses.
        auto changed = edit(settings);
        if (!changed) return std::unexpected(std::move(changed).error());
        settings = std::move(*changed);
        return {};
      });
  if (!done) return std::unexpected(persist_error(done.error()));
  // Refusals such as a duplicate pin or an unknown id end here.
  if (!*done) return std::unexpected(to_mcp_error(done->error()));
  return {};
}

}  // namespace

Answer<AppSearchResult> app_search(CallContext ctx, AppSearchParams params) {
  auto found = ctx.server->shortcuts->search_applications(params.query);
  if (!found) co_return std::unexpected(to_mcp_error(found.error()));
  AppSearchResult result;
  // Each match is consumed: its strings are moved into the answer, and `found` is not read again.
  for (auto& app : *found) {
    AppInfoOut out;
    // Just one of the two output fields is set per application, depending on the kind of its
    // source.
    if (app.source.kind == shortcuts::AppSource::Kind::kDesktopId)
      out.desktop_id = std::move(app.source.text);
    else
      out.path = std::move(app.source.text);
    out.name = std::move(app.name);
    out.comment = std::move(app.comment);
    result.apps.push_back(std::move(out));
  }
  co_return result;
}

Answer<ShortcutListResult> shortcut_list(CallContext ctx) {
  // A copy, so the icon lookup and the loop below see the same list even if the settings change in
  // between.
  const auto pins = ctx.server->config->current().shortcuts.pinned;
  const auto views = shortcuts::resolve_icons(*ctx.server->shortcuts, pins);
  ShortcutListResult result;
  // Views belong to pins by position; the smaller size keeps either list from being read past its
  // end.
  for (std::size_t i = 0; i < std::min(pins.size(), views.size()); ++i) {
    const auto& pin = pins[i];
    const auto& view = views[i];
    PinnedShortcutOut out;
    out.id = view.id;
    // Taken from the view, not the pin: a separator stored with the label "gap" is listed with an
    // empty one.
    out.label = view.label;
    out.desktop_id = view.desktop_id;
    if (pin.path) out.path = pin.path->string();
    out.url = pin.url;
    out.special = pin.special;
    out.icon_resolved = !view.icons.empty();
    out.separator = view.separator;
    result.pinned.push_back(std::move(out));
  }
  co_return result;
}

Answer<AckResult> shortcut_add(CallContext ctx, ShortcutAddParams params) {
  // The strings of `params` are moved away here; of its fields only `index` is read afterwards.
  shortcuts::PinRequest request{std::move(params.desktop_id), std::move(params.path),
                                std::move(params.url),        params.special,
                                std::move(params.label),      params.separator};
  // Checked before the settings are locked: two adds of one source both pass here and the
  // second is refused by the insertion.
  auto entry = shortcuts::new_pin(*ctx.server->shortcuts, std::move(request));
  if (!entry) co_return std::unexpected(to_mcp_error(entry.error()));
  const std::string id = entry->id;
  // Without an index the position is left to insert_pin, which appends. An index past the end,
  // such as 99 on a list of three, also puts the pin last.
  std::optional<std::size_t> index;
  if (params.index) index = static_cast<std::size_t>(params.index->value);
  auto done = update_pins(*ctx.server, [&](const config::KorvelConfig& settings) {
    return shortcuts::insert_pin(settings, *entry, index);
  });
  if (!done) co_return std::unexpected(done.error());
  co_return AckResult{"shortcut pinned with id \"" + id + "\""};
}

Answer<AckResult> shortcut_remove(CallContext ctx, ShortcutIdParams params) {
  // The id is matched as given, so one with a leading space is refused as unknown and not trimmed.
  auto done = update_pins(*ctx.server, [&](const config::KorvelConfig& settings) {
    return shortcuts::remove_pins(settings, params.id);
  });
  if (!done) co_return std::unexpected(done.error());
  co_return AckResult{"shortcut \"" + params.id + "\" unpinned"};
}

Answer<AckResult> shortcut_launch(CallContext ctx, ShortcutIdParams params) {
  const auto pins = ctx.server->config->current().shortcuts.pinned;
  // `pins` is a local copy, which keeps this iterator valid until the launch below has returned.
  auto pin = std::ranges::find(pins, params.id, &config::ShortcutEntry::id);
  if (pin == pins.end())
    co_return std::unexpected(to_mcp_error(shortcuts::ShortcutError::unknown_pin(params.id)));
  // A separator is found like any other pin; it is the launch that refuses it.
  if (auto launched = ctx.server->shortcuts->launch(*pin); !launched)
    co_return std::unexpected(to_mcp_error(launched.error()));
  co_return AckResult{"shortcut \"" + params.id + "\" launched"};
}

}  // namespace korvel::mcp::shortcut_tools
