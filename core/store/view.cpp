/*
 * Turns the store's view records into compact JSON text, JSON values and schema documents, and
 * decides whether a listed version counts as an update and whether a declared minimum version is
 * met. Text and schemas both follow the record tables in the header, so a change to a table
 * changes the two together. Both version rules trim white space before comparing, but an update
 * reports the version texts as they came.
 */
#include "core/store/view.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_schema.hpp"

namespace korvel::store {

namespace view {

namespace {

template <class T>
std::expected<std::string, std::string> compact(const T& value) {
  return json::write_text(value, json::Layout::kCompact);
}

}  // namespace

std::expected<std::string, std::string> serialize_store_overview(const StoreOverview& overview) {
  return compact(overview);
}

std::expected<std::string, std::string> serialize_store_entry(const StoreEntry& entry) {
  return compact(entry);
}

std::expected<std::string, std::string> serialize_store_detail(const StoreDetail& detail) {
  return compact(detail);
}

std::string serialize_install_progress(const InstallProgress& progress) {
  // Only texts and numbers: nothing in it can fail to write.
  return compact(progress).value_or("null");
}

std::string serialize_catalog_state(CatalogState state) {
  return "\"catalogState\":\"" + std::string(catalog_state_name(state)) + "\"";
}

nlohmann::json item_kind_to_value(ItemKind kind) { return std::string(item_kind_name(kind)); }

std::expected<nlohmann::ordered_json, std::string> store_entry_to_value(const StoreEntry& entry) {
  auto text = serialize_store_entry(entry);
  if (!text) return std::unexpected(std::move(text.error()));
  // Parsing the written text gives the value the same keys, nulls and order as the text; plain
  // nlohmann::json would sort the keys by name.
  return nlohmann::ordered_json::parse(*text);
}

namespace {

template <class R>
nlohmann::json schema_document() {
  json::SchemaContext ctx;
  auto root = json::record_definition<R>(ctx);
  return ctx.finish_document(std::move(root), json::RecordTraits<R>::name);
}

}  // namespace

nlohmann::json store_overview_schema() { return schema_document<StoreOverview>(); }
nlohmann::json store_detail_schema() { return schema_document<StoreDetail>(); }

namespace {

// The length of the white space character at the start (or, with `back`, the end) of
// `s`: ASCII and the Unicode spaces, separators and the next-line control.
std::size_t space_at(std::string_view s, bool back) {
  // In UTF-8 these take two or three bytes (U+00A0 two, U+3000 three), so the size of the match is
  // returned and the caller cuts off a whole character.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                               "\u2029", "\u202f", "\u205f", "\u3000"};
  // Zero also ends the loops in trim_unicode_space, so a text made of nothing but spaces stops
  // here once it is used up.
  if (s.empty()) return 0;
  unsigned char c = back ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto w : kWide)
    if (back ? s.ends_with(w) : s.starts_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (auto n = space_at(s, false)) s.remove_prefix(n);
  while (auto n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

std::optional<UpdateView> update_view_if_newer(std::string_view installed, std::string_view listed,
                                               std::string_view installed_hash,
                                               std::string_view listed_hash) {
  auto order = compare_semantic_versions(trim_unicode_space(listed), trim_unicode_space(installed));
  if (order && *order > 0) return UpdateView{std::string(installed), std::string(listed), false};
  // Reached for a lower or equal version and for texts that are no SemVer. The untrimmed texts
  // must match: 1.2.0+a and 1.2.0+b rank the same but differ as text, so other content gives no
  // update.
  if (installed == listed && installed_hash != listed_hash)
    return UpdateView{std::string(installed), std::string(listed), true};
  return std::nullopt;
}

}  // namespace view

namespace compat {

bool meets_min_version(std::string_view app_version, const std::optional<std::string>& minimum) {
  if (!minimum) return true;
  auto order = compare_semantic_versions(app_version, view::trim_unicode_space(*minimum));
  return order && *order >= 0;
}

}  // namespace compat

}  // namespace korvel::store
