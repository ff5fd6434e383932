/*
 * Saves the current look as a named theme, switches the `theme` setting and deletes themes,
 * keeping theme files and settings in step when a step fails. Each settings change is made inside
 * a `ctx.settings.update` callback that edits the config it is handed, and results and errors
 * leave the callback through captured optionals. Saving writes the file before switching the
 * setting and rolls the file back if the switch or the save fails. Deleting works the other way
 * round: it switches to "default" first, then removes the file, and restores the settings if the
 * removal is refused.
 */
#include "app/commands/theme_activation.hpp"

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/config/path.hpp"
#include "core/config/value_tree.hpp"
#include "core/config/watcher.hpp"
#include "core/fonts/stacks.hpp"
#include "core/themes/activation.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/complete.hpp"
#include "core/themes/files.hpp"
#include "core/themes/list.hpp"

namespace korvel::commands {
namespace {

constexpr std::string_view kFileKept =
    "; the theme file changed concurrently, so its newer contents were kept";
constexpr std::string_view kRestoreFailed = "; additionally failed to restore the theme file: ";

// The current look as a theme document: the active theme's tokens with the user's overrides
// over them (font sources resolved once more, for an override that names one), and the
// allow-listed settings as they are now. No meta.
themes::ThemeDocument current_look(const std::filesystem::path& data_root,
                                   const config::KorvelConfig& settings) {
  themes::ThemeDocument doc;
  doc.tokens = themes::resolve_active_tokens(data_root, settings.theme);
  // Assigned after the theme's tokens, so an override wins where both name the same token.
  for (const auto& [token, value] : settings.appearance.tokens) doc.tokens[token] = value;
  fonts::apply_font_sources(doc.tokens);
  // If the settings cannot be turned into a value tree, the look is still returned, with its
  // tokens and no captured settings.
  if (auto tree = config::config_to_value(settings))
    doc.settings = themes::settings::capture_settings(*tree);
  return doc;
}

// `first` with what became of the file after rolling `write` back.
std::string rolled_back(std::string first, const themes::ThemeWrite& write) {
  // Three outcomes: an error means the restore failed, false means newer contents were left in
  // place, and true adds nothing to `first`.
  auto back = themes::io::roll_back_theme_write(write);
  if (!back) return first + std::string(kRestoreFailed) + back.error().message();
  if (!*back) return first + std::string(kFileKept);
  return first;
}

}  // namespace

std::expected<std::string, CommandError> theme_list_json(const ThemeContext& ctx) {
  auto list =
      themes::serialize_theme_list(themes::list_themes(ctx.data_root, ctx.settings.current()));
  if (!list) return std::unexpected(CommandError::failed(std::move(list.error())));
  return std::move(*list);
}

std::expected<config::KorvelConfig, CommandError> set_theme_setting(
    const std::filesystem::path& data_root, const config::KorvelConfig& settings,
    std::string_view name) {
  // `settings` is const, so the switch exists only in the returned config until a caller assigns
  // it inside an update.
  auto changed =
      themes::apply_activation_settings(data_root, settings, "theme", nlohmann::json(name));
  if (!changed)
    return std::unexpected(
        CommandError::failed(config::config_path_error_message(changed.error())));
  return std::move(changed->first);
}

std::expected<Activation, CommandError> activate_theme(const ThemeContext& ctx,
                                                       std::string_view name, bool overwrite) {
  std::optional<std::string> failure;
  std::optional<themes::ThemeWrite> written;
  Activation activation;
  auto saved = ctx.settings.update([&](config::KorvelConfig& next) {
    // Built from `next`, the config being updated, so the file and the switch start from the same
    // settings.
    const themes::ThemeDocument look = current_look(ctx.data_root, next);
    if (auto text = themes::io::serialize_theme_document(look); !text) {
      failure = text.error().message();
      return;
    }
    auto write = themes::io::write_theme_file(
        ctx.data_root, name, look, overwrite ? themes::Overwrite::kYes : themes::Overwrite::kNo);
    if (!write) {
      failure = write.error().message();
      return;
    }
    written = std::move(*write);
    activation.document = written->text;
    // Must be read before `next` is replaced below, after which the names would always match.
    activation.was_active = next.theme == name;
    auto switched = set_theme_setting(ctx.data_root, next, name);
    if (!switched) {
      // `next` is still untouched here, so only the file has to be undone.
      failure = rolled_back(switched.error().message(), *written);
      return;
    }
    next = std::move(*switched);
  });
  // Checked before `saved`, because a callback that gave up early reports its error only through
  // `failure`.
  if (failure) return std::unexpected(CommandError::failed(std::move(*failure)));
  if (saved) return activation;
  // No file was written, so there is nothing to roll back.
  if (!written) return std::unexpected(CommandError::failed(saved.error().message()));

  // The settings were not saved: take the file back unless someone activated the theme
  // meanwhile (then the file is what the settings name now).
  const std::string first = saved.error().message();
  std::optional<std::string> outcome;
  (void)ctx.settings.update([&](config::KorvelConfig& now) {
    // A matching name shows a concurrent activation only if the theme was not active before. If it
    // was, the name matches anyway and the file is rolled back.
    if (!activation.was_active && now.theme == name)
      outcome = first + "; the theme was activated concurrently, so its file was kept";
    else
      outcome = rolled_back(first, *written);
  });
  // Still empty if the second update never ran its callback; the file is then rolled back here
  // instead.
  if (!outcome) outcome = rolled_back(first, *written);
  return std::unexpected(CommandError::failed(std::move(*outcome)));
}

void announce_theme_change(const ThemeContext& ctx, std::string_view name) {
  (void)ctx.settings.update([&](config::KorvelConfig& now) {
    // Compared inside an update so that a theme someone has switched away from meanwhile is not
    // announced. The config is left unchanged.
    if (now.theme == name && ctx.theme_changed) ctx.theme_changed(name);
  });
}

std::expected<std::optional<ThemeSwitch>, CommandError> reset_theme_to_default(
    const ThemeContext& ctx, std::string_view name) {
  std::optional<CommandError> failure;
  std::optional<ThemeSwitch> switched;
  auto saved = ctx.settings.update([&](config::KorvelConfig& next) {
    // When another theme is active, the result is a success holding no switch, which tells
    // `delete_theme` it has nothing to undo.
    if (next.theme != name) return;
    auto to_default = set_theme_setting(ctx.data_root, next, "default");
    if (!to_default) {
      failure = std::move(to_default.error());
      return;
    }
    // Keeps both configs before `next` is overwritten: `delete_theme` compares against the new one
    // and puts back the previous one.
    switched = ThemeSwitch{next, *to_default};
    next = std::move(*to_default);
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (!saved) return std::unexpected(CommandError::failed(saved.error().message()));
  return switched;
}

std::expected<std::string, CommandError> save_custom_theme(const ThemeContext& ctx,
                                                           std::string_view name, bool overwrite) {
  const Activation activation = KORVEL_TRY(activate_theme(ctx, name, overwrite));
  // The value of `theme` did not change, so no settings broadcast tells the pages.
  if (activation.was_active) announce_theme_change(ctx, name);
  return theme_list_json(ctx);
}

std::expected<std::string, CommandError> delete_theme(const ThemeContext& ctx,
                                                      std::string_view name) {
  const std::optional<ThemeSwitch> first = KORVEL_TRY(reset_theme_to_default(ctx, name));
  auto removed = themes::remove_theme(ctx.data_root, name, ctx.receipts);
  if (removed) {
    // Someone may have activated the theme between the first switch and the removal.
    auto second = reset_theme_to_default(ctx, name);
    // Called even if the second reset failed, since the file is gone either way.
    if (ctx.store_removed) ctx.store_removed();
    if (!second)
      return std::unexpected(CommandError::failed(second.error(), "; the theme file was deleted"));
    return theme_list_json(ctx);
  }
  const CommandError refused = CommandError::failed(removed.error().message());
  if (!first) return std::unexpected(refused);

  // The file stays: put the settings back, unless they changed since the switch.
  const ThemeSwitch& undo = *first;
  bool changed_since = false;
  auto restored = ctx.settings.update([&](config::KorvelConfig& now) {
    // The whole config is compared, not just the theme: if any other setting was changed after the
    // switch, the theme stays on "default" so that change is not lost.
    if (config::config_equals(now, undo.next))
      now = undo.previous;
    else
      changed_since = true;
  });
  if (!restored)
    return std::unexpected(CommandError::failed(
        refused,
        "; additionally failed to restore the active theme: " + restored.error().message()));
  if (changed_since)
    return std::unexpected(
        CommandError::failed(refused,
                             "; the config changed concurrently, so the active theme was left on "
                             "default instead of overwriting that newer change"));
  return std::unexpected(refused);
}

}  // namespace korvel::commands
