/*
 * Serves the four theme tools: listing themes, writing a drop-in theme file, removing one, and
 * inspecting a theme together with the contract that theme authors work from. A write runs its
 * checks in a fixed order and touches the disk after the last one passes; a removal does its work
 * inside a settings update while the receipts lock is held. Inspection builds the whole contract
 * afresh in a blocking job, then cuts it down to an overview, one node or one page of child paths.
 * Bad arguments come back as invalid params, failures of the server's own as internal errors.
 */
#include "core/mcp/theme_tools.hpp"

#include <algorithm>
#include <system_error>

#include "core/base/runtime.hpp"
#include "core/config/schema.hpp"
#include "core/config/value_tree.hpp"
#include "core/config/watcher.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/server.hpp"
#include "core/store/client.hpp"
#include "core/store/locks.hpp"
#include "core/theme_contract/contract.hpp"
#include "core/theme_contract/validate.hpp"
#include "core/themes/bundled.hpp"
#include "core/themes/document.hpp"
#include "core/themes/files.hpp"
#include "core/themes/list.hpp"
#include "core/themes/schema.hpp"

namespace korvel::mcp::theme_tools {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Emptiness of the text so far stands for "first part", so {"a", "b"} with "; " gives "a; b", an
// empty list gives an empty string, and empty parts at the front add no separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

constexpr std::string_view kTokensNotObject =
    "`tokens` must be a JSON object mapping CSS custom-property names to string values";

// The token map of `theme_write`, members in byte order, the first bad one refusing all.
std::expected<themes::TokenMap, McpError> check_tokens(const Json& tokens) {
  // A string is refused whatever it holds; parsing it merely picks the message. The parse runs
  // with exceptions off, so text such as "red" yields a discarded value that is not an object and
  // gets the general message, while an encoded object gets the hint about its encoding.
  if (tokens.is_string()) {
    const Json parsed = Json::parse(tokens.get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_object())
      return std::unexpected(
          invalid_params("`tokens` arrived as a JSON-encoded string; pass a real JSON object"));
    return std::unexpected(invalid_params(std::string(kTokensNotObject)));
  }
  if (!tokens.is_object()) return std::unexpected(invalid_params(std::string(kTokensNotObject)));
  // nlohmann's objects iterate in ascending byte order of key.
  themes::TokenMap map;
  for (const auto& [name, value] : tokens.items()) {
    if (!value.is_string())
      return std::unexpected(invalid_params("token \"" + name + "\" must have a string value"));
    const auto& text = value.get_ref<const std::string&>();
    // The validator returns the reason for a refusal, so a value here means the token is bad and
    // an empty optional means it passed.
    if (auto rejection = theme_contract::validate_theme_tokens(name, text))
      return std::unexpected(invalid_params("invalid token \"" + name + "\": " + *rejection));
    map.emplace(name, text);
  }
  return map;
}

// RFC 6901: "~" first, then "/".
std::string reference_token(std::string_view name) {
  // Going through the name once, character by character, keeps the "~" of an added "~1" from being
  // escaped again: "a/b~c" becomes "a~1b~0c".
  std::string out;
  for (char c : name) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

}  // namespace

Answer<ThemeListResult> theme_list(CallContext ctx) {
  // One copy of the settings serves the whole call. Being const, it also makes each theme below
  // start from the user's settings and not from the result of the theme before it.
  const auto current = ctx.server->config->current();
  ThemeListResult result;
  result.themes = themes::list_themes(ctx.server->data_root, current);
  // For an agent, `appearance.tokens` is what it is in the settings: the user's overrides, as
  // activating the theme would leave them. The theme's own tokens show in `colors` and
  // `fonts` (the settings window's miniatures draw with the resolved map instead).
  for (auto& theme : result.themes) {
    auto block = themes::theme_settings(ctx.server->data_root, theme.name);
    theme.preview.appearance.tokens =
        themes::settings::apply_theme_settings(current, block).first.appearance.tokens;
  }
  co_return result;
}

// The order of the checks is part of the tool's behaviour, because the first fault is the one
// reported: name, compiled-in theme, tokens, settings, meta. They all come before the write, so a
// refused call leaves the theme file as it was.
Answer<AckResult> theme_write(CallContext ctx, ThemeWriteParams params) {
  const std::string& name = params.name;
  if (auto ok = validate_theme_name(name); !ok) co_return std::unexpected(ok.error());
  if (themes::find_bundled(name))
    co_return std::unexpected(invalid_params(
        "\"" + name +
        "\" is a compiled-in theme and read-only; to vary it, write your tokens under a NEW name "
        "(it inherits bundled default) or patch this bundled base with a same-named drop-in file "
        "edited by hand"));
  auto tokens = check_tokens(params.tokens.value.tree());
  if (!tokens) co_return std::unexpected(tokens.error());

  themes::ThemeSettings block;
  // Without `settings` the block stays empty, which gives a count of 0 and leaves the activation
  // phrase out of the reply.
  if (params.settings) {
    auto checked = themes::check_settings_object(params.settings->value.tree());
    if (!checked) co_return std::unexpected(invalid_params(checked.error()));
    block = std::move(*checked);
    // Only the verdict counts: the block is tried on the defaults, not the user's settings.
    auto [unused, rejected] =
        themes::settings::apply_theme_settings(config::default_config(), block);
    // One refused setting refuses the whole write, and the reply joins the reasons for all those
    // rejected.
    if (!rejected.empty())
      co_return std::unexpected(invalid_params("invalid theme settings: " + join(rejected, "; ")));
  }
  themes::ThemeMeta meta;
  if (params.meta) {
    auto checked = themes::validate_theme_meta(params.meta->value.tree());
    if (!checked)
      co_return std::unexpected(
          invalid_params("invalid theme meta: " + join(checked.error(), "; ")));
    meta = std::move(*checked);
  }

  const fs::path target = ctx.server->data_root / "themes" / (name + ".json");
  // This has to be asked before the write, since afterwards the file exists either way. A status
  // error counts as new too; the answer decides nothing but the publishing hint at the end of the
  // reply.
  std::error_code ec;
  const auto status = fs::status(target, ec);
  const bool is_new = ec || !fs::exists(status);

  // Both counts are taken before the containers are moved into the document, because a moved-from
  // container no longer has a size to rely on.
  const std::size_t token_count = tokens->size();
  const std::size_t setting_count = block.size();
  themes::ThemeDocument document{std::move(*tokens), std::move(block), std::move(meta)};
  auto written =
      themes::io::write_theme_file(ctx.server->data_root, name, document, themes::Overwrite::kYes);
  // The arguments have passed their checks by now, so a failed write is reported as an internal
  // error.
  if (!written) co_return std::unexpected(internal_error(written.error().message()));

  // Writing the file activates nothing. This picks the wording: a theme already in use needs a
  // switch away and back, another one needs its first activation.
  const bool active = ctx.server->config->current().theme == name;
  std::string message =
      "wrote " + written->path.string() + " with " + std::to_string(token_count) + " token(s)";
  if (setting_count > 0)
    message += " and " + std::to_string(setting_count) +
               " activation setting(s) (applied one-shot on every activation)";
  message += "; ";
  message += active ? "this is the ACTIVE theme — explicitly switch to another theme and back to "
                      "apply both its tokens and activation settings (e.g. "
                      "settings_set(\"theme\", \"default\") and back)"
                    : "activate it via settings_set(\"theme\", \"" + name + "\")";
  if (is_new)
    message += " After final verification, follow plugin_guide(section=\"publishing\").offer.";
  co_return AckResult{std::move(message)};
}

// Two results are nested here: the outer one tells whether the settings update itself worked, the
// inner one what the removal inside it answered.
Answer<AckResult> theme_remove(CallContext ctx, ThemeRemoveParams params) {
  const std::string& name = params.name;
  if (auto ok = validate_theme_name(name); !ok) co_return std::unexpected(ok.error());
  const McpServer& server = *ctx.server;

  // The lock order of locks.hpp: receipts, then settings, then the theme file. The receipts
  // lock is held for the whole removal, so the removal drops the receipt under a lock of its
  // own that nobody else takes; the receipts file is still changed only under ours.
  auto locks = server.supervisor.store_locks();
  auto receipts = co_await locks->receipts.lock();
  base::AsyncMutex held_by_caller;
  auto removed =
      server.config->update([&](config::KorvelConfig& settings) -> std::expected<void, McpError> {
        // The active theme is checked inside the update, under the settings lock, so no other
        // update can activate the theme between this check and the removal. A compiled-in name
        // skips the check even when active, because switching away would not make it removable;
        // `remove_theme` then gives the refusal.
        if (!themes::find_bundled(name) && settings.theme == name)
          return std::unexpected(invalid_params(
              "theme \"" + name +
              "\" is active; use settings_set(\"theme\", \"default\") or another theme before "
              "removing it"));
        auto gone = themes::remove_theme(server.data_root, name, held_by_caller);
        // The settings are left unchanged; the update is used for the lock it holds around the
        // check and the removal.
        if (gone) return {};
        // An I/O failure is the server's; the other kinds, such as a missing drop-in, are blamed
        // on the name the caller passed.
        if (gone.error().kind == themes::ThemeError::Kind::kIo)
          return std::unexpected(internal_error(gone.error().message()));
        return std::unexpected(invalid_params(gone.error().message()));
      });
  // The lock is given up on success and failure alike, before the outcome is examined and the
  // store notified.
  receipts.release();
  if (!removed)
    co_return std::unexpected(
        internal_error("cannot persist config: " + removed.error().message()));
  if (!*removed) co_return std::unexpected(removed->error());
  // Reached after a successful removal alone; a server built without a store has nobody to notify.
  if (server.store) server.store->notify_store_changed(store::StoreChangeReason::kRemove);
  co_return AckResult{"removed theme \"" + name + "\" and its store receipt"};
}

Json assemble_contract() {
  namespace c = theme_contract;
  Json contract = c::load_theme_contract();
  // The string-key writes below would throw on an array or a scalar, so anything but an object is
  // replaced with an empty one.
  if (!contract.is_object()) contract = Json::object();
  const Json& census = c::load_component_token_census();
  // A missing member becomes null. The `contains` test must come first, as indexing a const object
  // with an absent key is undefined in nlohmann.
  auto census_member = [&](const char* key) {
    return census.is_object() && census.contains(key) ? census[key] : Json();
  };
  contract["publicComponentTokens"] = census_member("publicComponentTokens");
  contract["internalTokens"] = census_member("internalTokens");
  // The schema builder sees the contract with the two token sections already in place and without
  // the keys added below, so moving this line changes its input.
  contract["themeSchema"] = themes::build_theme_schema(contract, census);
  contract["configSchema"] = config::config_schema_document();
  Json reference = Json::object();
  for (const auto& theme : themes::bundled_themes()) {
    Json settings = Json::object();
    // The setting's path is used as a plain key, so "layout.position" stays one flat member and is
    // not nested.
    for (const auto& [path, value] : theme.document.settings) settings[path] = value.tree();
    reference[theme.name] = {{"tokens", theme.document.tokens}, {"settings", std::move(settings)}};
  }
  contract["referenceThemes"] = std::move(reference);
  Json names = Json::array();
  // Names are appended section by section, base tokens first, without merging duplicates. Internal
  // tokens are not listed, and a section that is no object adds nothing.
  auto add_names = [&](const Json& section) {
    if (!section.is_object()) return;
    for (const auto& [key, unused] : section.items()) names.push_back(key);
  };
  add_names(contract.value("baseTokens", Json()));
  add_names(contract["publicComponentTokens"]);
  contract["canonicalTokenNames"] = std::move(names);
  return contract;
}

std::expected<Json, McpError> select_contract_part(const Json& contract,
                                                   const std::optional<std::string>& path,
                                                   std::size_t offset, std::size_t budget) {
  // No path and an empty path differ: the first gives the overview, the second is the JSON Pointer
  // to the root and goes through the size check below.
  if (!path) {
    if (offset != 0) return std::unexpected(invalid_params("offset needs contractPath"));
    static constexpr std::string_view kKept[] = {
        "baseThemes", "fonts",       "hierarchy",    "responsiveBreakpoints",
        "settings",   "themeFormat", "transparency", "version"};
    Json overview = Json::object();
    Json paths = Json::array();
    if (contract.is_object()) {
      for (const auto& [key, value] : contract.items()) {
        paths.push_back("/" + key);
        // Keys outside the kept list show up as a path alone, which tells the caller what to ask
        // for next.
        if (std::ranges::find(kKept, key) != std::end(kKept)) overview[key] = value;
      }
    }
    overview["paths"] = std::move(paths);
    return overview;
  }
  const Json* node = nullptr;
  // Both a malformed pointer and one that leads nowhere throw from here. "fonts" fails because a
  // non-empty pointer must start with "/".
  try {
    node = &contract.at(Json::json_pointer(*path));
  } catch (const Json::exception&) {
    return std::unexpected(invalid_params("no contract value at " + *path +
                                          "; use contractPath=\"\" to list available paths"));
  }
  // The size is that of the compact text in bytes, and the limit is inclusive: with the default
  // budget 16384 bytes are returned inline and 16385 become an index.
  if (node->dump().size() <= budget) {
    if (offset != 0)
      return std::unexpected(invalid_params("offset is only valid for a child-path index"));
    return *node;
  }
  // A string or number has no children to list, so an oversized one cannot be paged.
  if (!node->is_array() && !node->is_object())
    return std::unexpected(
        internal_error("a scalar contract value exceeds the 16 KiB response budget"));
  std::vector<std::string> children;
  if (node->is_array()) {
    for (std::size_t i = 0; i < node->size(); ++i) children.push_back(std::to_string(i));
  } else {
    // Keys are escaped so that a listed path can be passed back unchanged as the next
    // `contractPath`; array positions are digits and need no escaping.
    for (const auto& [key, unused] : node->items()) children.push_back(reference_token(key));
  }
  const std::size_t total = children.size();
  // Refusing an offset equal to the total as well keeps the subtraction below from wrapping and
  // gives each page at least one entry. With 250 children, offset 200 lists 50 and the next offset
  // is null.
  if (offset >= total)
    return std::unexpected(invalid_params("offset is past the end of the child-path index"));
  const std::size_t count = std::min(kIndexPage, total - offset);
  Json entries = Json::array();
  for (std::size_t i = offset; i < offset + count; ++i)
    entries.push_back({{"path", *path + "/" + children[i]}});
  const std::size_t next = offset + count;
  return Json{{"entries", std::move(entries)},
              {"kind", "index"},
              {"nextOffset", next < total ? Json(next) : Json()},
              {"path", *path},
              {"total", total}};
}

Answer<ThemeGetResult> theme_get(CallContext ctx, ThemeGetParams params) {
  const McpServer& server = *ctx.server;
  std::string name;
  if (params.name) {
    if (auto ok = validate_theme_name(*params.name); !ok) co_return std::unexpected(ok.error());
    const auto known = themes::theme_names(server.data_root);
    if (std::ranges::find(known, *params.name) == known.end())
      co_return std::unexpected(
          invalid_params("no theme \"" + *params.name + "\"; known themes: " + join(known, ", ")));
    name = *params.name;
  } else {
    // Without a name the active theme is inspected, taken from the settings without the lookup
    // that a requested name goes through.
    name = server.config->current().theme;
  }
  // Reading the theme and assembling the contract (a quarter of a megabyte copied, two
  // schemas generated) take milliseconds: on the blocking pool, so that the runtime's workers
  // go on answering other sessions. The job owns copies of what it reads.
  auto inspect = [root = server.data_root, name, path = params.contract_path,
                  offset = params.offset ? params.offset->value
                                         : 0]() -> std::expected<ThemeGetResult, McpError> {
    ThemeGetResult result;
    result.name = name;
    result.tokens = themes::resolve_active_tokens(root, name);
    result.settings = themes::theme_settings(root, name);
    // A compiled-in theme is its own base, even with a same-named drop-in over it; any other name
    // builds on "default".
    result.base_theme = themes::find_bundled(name) ? name : "default";
    result.meta = themes::drop_in_meta(root, name);
    // The assembled contract is a temporary that lives to the end of this statement, which is
    // enough because the selected part is returned as a copy.
    auto part = select_contract_part(assemble_contract(), path, offset);
    if (!part) return std::unexpected(part.error());
    result.contract = json::Value(std::move(*part));
    return result;
  };
  co_return co_await base::run_blocking(*ctx.runtime, std::move(inspect));
}

}  // namespace korvel::mcp::theme_tools
