// The store as the settings window and agents see it: the overview of every listed item
// joined with what is installed here, one item's details, and the one install in flight.
// These records leave the process as compact JSON in which every key is always written (an
// absent value as null) in the order declared below; the same tables give the draft
// 2020-12 schemas that the agent tools publish. The overview itself is built by
// core/store_views, which knows the plugin supervisor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/record.hpp"
#include "core/store/catalog_tables.hpp"
#include "core/store/client.hpp"
#include "core/store/detail.hpp"
#include "core/store/progress.hpp"

namespace korvel::store {

// Who put the installed copy there.
enum class Origin : std::uint8_t { kStore, kLocal };

// Why a listed item cannot be installed here, in the order the overview lists them.
enum class Incompatibility : std::uint8_t {
  kOs,
  kMinKorvel,
  kBasePlugin,
  kUserPlugin,
  kBlocked,
  kBundledTheme,
};

struct BlockView {
  std::string reason;
  std::optional<std::string> version;  // none: every version
  bool operator==(const BlockView&) const = default;
};

struct RepoView {
  std::string url;
  std::string name_with_owner;
  std::optional<std::string> license;
  std::int64_t stars = 0;
  bool archived = false;
  std::optional<std::string> pushed_at;
};

struct InstalledView {
  std::string version;
  std::string commit;
  Origin origin = Origin::kStore;
  bool modified = false;
  bool deactivated = false;
  std::optional<BlockView> blocked;  // the block the store recorded on the installed copy
};

struct UpdateView {
  std::string from_version;
  std::string to_version;
  bool content_changed = false;
  bool operator==(const UpdateView&) const = default;
};

struct StoreEntry {
  ItemKind kind = ItemKind::kPlugin;
  std::string id;
  std::string name;
  std::string version;  // the listed one
  std::string description;
  std::vector<std::string> keywords;
  std::optional<std::string> icon;
  std::vector<std::string> screenshots;
  Author author;
  RepoView repo;
  std::optional<PluginRuntime> runtime;  // none for themes
  Requires requirements;                 // "requires"
  std::string path;
  std::string commit;
  std::string ref;
  std::string updated_at;
  std::optional<InstalledView> installed;
  std::optional<UpdateView> update;
  std::optional<BlockView> blocked;  // the block of the listed version
  std::vector<Incompatibility> incompatible;
  bool installable = false;
};

struct StoreOverview {
  CatalogState catalog_state = CatalogState::kUnavailable;
  std::optional<std::string> generated_at;
  std::optional<std::uint64_t> fetched_at;
  std::optional<std::string> last_error;
  std::string app_version;
  std::optional<std::string> host_os;
  std::vector<StoreEntry> entries;
  std::optional<InstallProgress> pending;
};

struct StoreDetail {
  StoreEntry entry;
  std::optional<std::string> readme;
  std::optional<std::string> readme_html;
  std::vector<Release> releases;
};

}  // namespace korvel::store

namespace korvel::json {

template <>
struct EnumTraits<store::CatalogState> {
  using E = store::CatalogState;
  static constexpr std::string_view name = "CatalogState";
  static constexpr std::string_view doc = "How current the catalog behind an overview is.";
  static constexpr auto values = std::to_array<EnumValue<E>>({
      {E::kFresh, "fresh", "Fetched (or confirmed unchanged) during this session."},
      {E::kStale, "stale", "Served from the verified cache because the store did not answer."},
      {E::kUnavailable, "unavailable", "No verified catalog at all."},
  });
};

template <>
struct EnumTraits<store::InstallPhase> {
  using E = store::InstallPhase;
  static constexpr std::string_view name = "InstallPhase";
  static constexpr std::string_view doc = "";
  static constexpr auto values = std::to_array<EnumValue<E>>({
      {E::kDownloading, "downloading"},
      {E::kVerifying, "verifying"},
      {E::kInstalling, "installing"},
      {E::kStarting, "starting"},
      {E::kDone, "done"},
  });
};

template <>
struct EnumTraits<store::Origin> {
  using E = store::Origin;
  static constexpr std::string_view name = "Origin";
  static constexpr std::string_view doc = "Who put the installed copy there.";
  static constexpr auto values = std::to_array<EnumValue<E>>({
      {E::kStore, "store", "Installed by the store; has a receipt."},
      {E::kLocal, "local", "A folder or file the user placed; the store never replaces it."},
  });
};

template <>
struct EnumTraits<store::Incompatibility> {
  using E = store::Incompatibility;
  static constexpr std::string_view name = "Incompatibility";
  static constexpr std::string_view doc =
      "One reason a listed item is not installable here. The shell turns each\n"
      "into a sentence; nothing here is user-facing text.";
  static constexpr auto values = std::to_array<EnumValue<E>>({
      {E::kOs, "os", "`requires.os` does not name this operating system."},
      {E::kMinKorvel, "minKorvel", "`requires.korvel` is newer than this korvel."},
      {E::kBasePlugin, "basePlugin", "The id belongs to a plugin that ships with korvel."},
      {E::kUserPlugin, "userPlugin",
       "A folder or file with this id exists without an install receipt: it\n"
       "is the user's own, and the store never replaces it."},
      {E::kBlocked, "blocked", "The store blocked the listed version."},
      {E::kBundledTheme, "bundledTheme", "The name belongs to a theme compiled into korvel."},
  });
};

// What the views share: written, never read, and described without defaults.
struct ViewTable {
  static constexpr std::string_view doc = "";
  static constexpr bool schema_defaults = false;
};

template <>
struct RecordTraits<store::InstallProgress> : ViewTable {
  using R = store::InstallProgress;
  static constexpr std::string_view name = "InstallProgress";
  static constexpr std::string_view doc = "The one in-flight install, as the UI shows it.";
  static constexpr auto fields =
      std::make_tuple(required_field("kind", &R::kind), required_field("id", &R::id),
                      required_field("phase", &R::phase), required_field("received", &R::received),
                      field("total", &R::total));
};

template <>
struct RecordTraits<store::BlockView> : ViewTable {
  using R = store::BlockView;
  static constexpr std::string_view name = "BlockView";
  static constexpr auto fields =
      std::make_tuple(required_field("reason", &R::reason), field("version", &R::version));
};

template <>
struct RecordTraits<store::RepoView> : ViewTable {
  using R = store::RepoView;
  static constexpr std::string_view name = "RepoView";
  static constexpr auto fields = std::make_tuple(
      required_field("url", &R::url), required_field("nameWithOwner", &R::name_with_owner),
      field("license", &R::license), required_field("stars", &R::stars),
      required_field("archived", &R::archived), field("pushedAt", &R::pushed_at));
};

template <>
struct RecordTraits<store::InstalledView> : ViewTable {
  using R = store::InstalledView;
  static constexpr std::string_view name = "InstalledView";
  static constexpr auto fields = std::make_tuple(
      required_field("version", &R::version), required_field("commit", &R::commit),
      required_field("origin", &R::origin), required_field("modified", &R::modified),
      required_field("deactivated", &R::deactivated),
      field("blocked", &R::blocked, "The store switched this installed version off."));
};

template <>
struct RecordTraits<store::UpdateView> : ViewTable {
  using R = store::UpdateView;
  static constexpr std::string_view name = "UpdateView";
  static constexpr auto fields = std::make_tuple(
      required_field("fromVersion", &R::from_version), required_field("toVersion", &R::to_version),
      required_field("contentChanged", &R::content_changed,
                     "Same version, different content (the author pushed without a bump)."));
};

template <>
struct RecordTraits<store::StoreEntry> : ViewTable {
  using R = store::StoreEntry;
  static constexpr std::string_view name = "StoreEntry";
  static constexpr std::string_view doc = "One listed item with everything the UI decides on.";
  static constexpr auto fields = std::make_tuple(
      required_field("kind", &R::kind), required_field("id", &R::id),
      required_field("name", &R::name), required_field("version", &R::version),
      required_field("description", &R::description), required_field("keywords", &R::keywords),
      field("icon", &R::icon,
            "HTTPS GitHub image URL, or null when absent or unsuitable for display."),
      required_field("screenshots", &R::screenshots,
                     "At most six HTTPS GitHub image URLs, in catalog order. Always present."),
      required_field("author", &R::author), required_field("repo", &R::repo),
      field("runtime", &R::runtime), required_field("requires", &R::requirements),
      required_field("path", &R::path), required_field("commit", &R::commit),
      required_field("ref", &R::ref), required_field("updatedAt", &R::updated_at),
      field("installed", &R::installed), field("update", &R::update),
      field("blocked", &R::blocked, "The LISTED version is blocked by the store."),
      required_field("incompatible", &R::incompatible),
      required_field("installable", &R::installable,
                     "Install or update is possible here right now."));
};

template <>
struct RecordTraits<store::StoreOverview> : ViewTable {
  using R = store::StoreOverview;
  static constexpr std::string_view name = "StoreOverview";
  static constexpr std::string_view doc =
      "The catalog as presented, plus the state of the catalog itself.";
  static constexpr auto fields = std::make_tuple(
      required_field("catalogState", &R::catalog_state), field("generatedAt", &R::generated_at),
      field("fetchedAt", &R::fetched_at, "Unix milliseconds of the last successful fetch."),
      field("lastError", &R::last_error), required_field("appVersion", &R::app_version),
      field("hostOs", &R::host_os), required_field("entries", &R::entries),
      field("pending", &R::pending));
};

template <>
struct RecordTraits<store::StoreDetail> : ViewTable {
  using R = store::StoreDetail;
  static constexpr std::string_view name = "StoreDetail";
  static constexpr std::string_view doc = "One item with its detail file.";
  static constexpr auto fields = std::make_tuple(
      required_field("entry", &R::entry),
      field("readme", &R::readme, "The README as published (markdown), for agents."),
      field("readmeHtml", &R::readme_html,
            "`readme` rendered by korvel's own converter: raw HTML dropped, links\n"
            "absolute and opened outside, images only from GitHub hosts."),
      required_field("releases", &R::releases));
};

}  // namespace korvel::json

namespace korvel::store::view {

// The compact JSON texts the pages and agents receive. A value that cannot be written
// fails the whole text with the writer's reason.
[[nodiscard]] std::expected<std::string, std::string> serialize_store_overview(
    const StoreOverview& overview);
[[nodiscard]] std::expected<std::string, std::string> serialize_store_entry(
    const StoreEntry& entry);
[[nodiscard]] std::expected<std::string, std::string> serialize_store_detail(
    const StoreDetail& detail);
std::string serialize_install_progress(const InstallProgress& progress);
// `"catalogState":"<value>"`, the member the overview and the store-changed event share.
std::string serialize_catalog_state(CatalogState state);
// "plugin" or "theme" as a JSON value.
nlohmann::json item_kind_to_value(ItemKind kind);
// The entry as a JSON value, for tool results that embed it.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> store_entry_to_value(
    const StoreEntry& entry);

// The draft 2020-12 documents the agent tools publish as their output schemas.
nlohmann::json store_overview_schema();
nlohmann::json store_detail_schema();

// `s` without the white space (ASCII and Unicode) at either end.
std::string_view trim_unicode_space(std::string_view s);

// An update from `installed` to `listed`: a higher listed SemVer version, or the same
// version text with other content (`installed_hash` against `listed_hash`).
std::optional<UpdateView> update_view_if_newer(std::string_view installed, std::string_view listed,
                                               std::string_view installed_hash,
                                               std::string_view listed_hash);

}  // namespace korvel::store::view

namespace korvel::store::compat {

// Whether `app_version` satisfies the declared `minimum` (none: always). A minimum that is no
// SemVer version after trimming white space is not met.
bool meets_min_version(std::string_view app_version, const std::optional<std::string>& minimum);

}  // namespace korvel::store::compat
