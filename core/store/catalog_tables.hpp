// The record tables of the catalog document: member names in declared order (the order of
// the array forms too), required members and defaults. Included by the store's .cpp files.
#pragma once

#include <array>
#include <tuple>

#include "core/json/record.hpp"
#include "core/store/catalog.hpp"

namespace korvel::store {

// What every table of the catalog shares: members this reader does not know are skipped (a
// newer catalog may add some), and an array form that is too short names the first member
// it lacks. A table gives its name, its fields and, where it has one, its description.
struct CatalogTable {
  // An empty default; a table that declares its own `doc`, as Requires and Author do, hides this
  // one.
  static constexpr std::string_view doc = "";
  static constexpr bool skip_unknown_fields = true;
  // For Author, an array holding only a login is reported as lacking `url`, not as having the
  // wrong length.
  static constexpr bool array_length_names_missing_field = true;
};

// A runtime as the catalog gives it, which reads more forms than a manifest's (see its Codec).
struct CatalogRuntime {
  // Being a type of its own, it can have its own Codec, which leaves the reading of a plain
  // PluginRuntime unchanged.
  PluginRuntime value = PluginRuntime::kPython;
};

}  // namespace korvel::store

namespace korvel::json {

template <>
struct EnumTraits<store::ItemKind> {
  using E = store::ItemKind;
  static constexpr std::string_view name = "ItemKind";
  static constexpr std::string_view doc =
      "What a catalog entry is: a plugin folder or a theme file.";
  // Both the `kind` tag of an item and the `kind` of a block entry are matched against these
  // names. item_kind_name spells them out separately, so a new or renamed kind has to be changed
  // there too.
  static constexpr auto values =
      std::to_array<EnumValue<E>>({{E::kPlugin, "plugin"}, {E::kTheme, "theme"}});
};

template <>
struct EnumTraits<store::PluginRuntime> {
  using E = store::PluginRuntime;
  static constexpr std::string_view name = "PluginRuntime";
  static constexpr std::string_view doc = "How a plugin process is launched.";
  static constexpr auto values = std::to_array<EnumValue<E>>({
      {E::kPython, "python", "Python with uv-managed PEP 723 inline dependencies."},
      {E::kExec, "exec", "The manifest's `command` array, verbatim."},
  });
};

// A catalog's runtime is also accepted as an object with its one name whose value is null
// or {}.
template <>
struct Codec<store::CatalogRuntime> {
  // Accepts "exec", {"exec":null} and {"exec":{}}, all giving kExec. `runtime` is written only on
  // success, so a failed read leaves it untouched.
  static TextResult read(const Node& n, store::CatalogRuntime& runtime) {
    store::PluginRuntime& out = runtime.value;
    using E = store::PluginRuntime;
    if (n.kind == Kind::kObject && n.members.size() == 1) {
      const auto& m = n.members.front();
      auto v = enum_from_name<E>(m.key);
      // The name is checked before its value, so {"ruby":1} reports the unknown name at the key
      // and not the wrong value.
      if (!v) return fail_at(unknown_variant(m.key, enum_names<E>()), m.key_end);
      // Only null and an object without members count as empty; {"exec":[]} and {"exec":false} are
      // refused.
      bool empty =
          m.value.kind == Kind::kNull || (m.value.kind == Kind::kObject && m.value.members.empty());
      if (!empty) return fail_type(m.value, "unit variant");
      out = *v;
      return {};
    }
    // Reached by {} and by objects with two or more members, since the single-member form has
    // returned above.
    if (n.kind == Kind::kObject) return fail_at("expected value", n.end);
    if (n.kind != Kind::kString) return fail_type(n, "enum PluginRuntime");
    auto v = enum_from_name<E>(n.text);
    if (!v) return fail_at(unknown_variant(n.text, enum_names<E>()), n.end);
    out = *v;
    return {};
  }
  // The plain string is the one form written, so a runtime read from {"exec":null} is written as
  // "exec".
  static void write(Writer& w, store::CatalogRuntime v) { w.string(enum_name(v.value)); }
  static bool equal(store::CatalogRuntime a, store::CatalogRuntime b) { return a.value == b.value; }
};

template <>
struct RecordTraits<store::Requires> : store::CatalogTable {
  using R = store::Requires;
  static constexpr std::string_view name = "Requires";
  static constexpr std::string_view doc = "What an item needs from the machine it is installed on.";
  // No member is required here: without `os` an item keeps the three systems set in the struct,
  // and without `korvel` it has no minimum version.
  static constexpr auto fields = std::make_tuple(
      field("korvel", &R::korvel, "Minimum korvel version (SemVer), if the author declared one."),
      field("os", &R::os),
      field("external", &R::external,
            "Programs the user has to install themselves; never installed by korvel."));
};

template <>
struct RecordTraits<store::Author> : store::CatalogTable {
  using R = store::Author;
  static constexpr std::string_view name = "Author";
  static constexpr std::string_view doc = "The GitHub account that owns the repository.";
  static constexpr auto fields =
      std::make_tuple(required_field("login", &R::login), required_field("url", &R::url));
};

template <>
struct RecordTraits<store::Repository> : store::CatalogTable {
  using R = store::Repository;
  static constexpr std::string_view name = "Repository";
  // Only the first three are required. An absent count reads as 0 and an absent `archived` as
  // false, so a reader of the struct cannot tell these from values the catalog gave.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), required_field("url", &R::url),
      required_field("nameWithOwner", &R::name_with_owner), field("license", &R::license),
      field("stars", &R::stars), field("openIssues", &R::open_issues),
      field("pushedAt", &R::pushed_at), field("archived", &R::archived));
};

template <>
struct RecordTraits<store::PluginSource> : store::CatalogTable {
  using R = store::PluginSource;
  static constexpr std::string_view name = "PluginSource";
  // All five are required, so a plugin whose source lacks any one of them, say `treeOid`, fails to
  // read.
  static constexpr auto fields = std::make_tuple(
      required_field("commit", &R::commit), required_field("ref", &R::ref),
      required_field("archiveUrl", &R::archive_url), required_field("treeOid", &R::tree_oid),
      required_field("manifestSha256", &R::manifest_sha256));
};

template <>
struct RecordTraits<store::ThemeSource> : store::CatalogTable {
  using R = store::ThemeSource;
  static constexpr std::string_view name = "ThemeSource";
  static constexpr auto fields = std::make_tuple(
      required_field("commit", &R::commit), required_field("ref", &R::ref),
      required_field("fileUrl", &R::file_url), required_field("sha256", &R::sha256));
};

template <>
struct RecordTraits<store::EntryCommon> : store::CatalogTable {
  using R = store::EntryCommon;
  static constexpr std::string_view name = "EntryCommon";
  // read_payload picks the shared members of an item by these names, so a field added here is
  // passed on without a change there. Keep the names apart from `runtime` and `source`, or the
  // member would go to both the payload and this table. The C++ member is `requirements` because
  // `requires` is a keyword. An item without it gets a default Requires, which lists all three
  // systems.
  static constexpr auto fields =
      std::make_tuple(required_field("id", &R::id), required_field("name", &R::name),
                      required_field("version", &R::version), field("description", &R::description),
                      field("keywords", &R::keywords), field("icon", &R::icon),
                      field("screenshots", &R::screenshots), field("requires", &R::requirements),
                      required_field("author", &R::author), required_field("repo", &R::repo),
                      required_field("path", &R::path), required_field("updatedAt", &R::updated_at),
                      required_field("detailSha256", &R::detail_sha256));
};

template <>
struct RecordTraits<store::BlockEntry> : store::CatalogTable {
  using R = store::BlockEntry;
  static constexpr std::string_view name = "BlockEntry";
  // skip_unread repeats these four names; a field added only here would be dropped before this
  // table sees it. An absent `version` stays empty, which find_block takes as matching every
  // version.
  static constexpr auto fields =
      std::make_tuple(required_field("kind", &R::kind), required_field("id", &R::id),
                      required_field("reason", &R::reason), field("version", &R::version));
};

// Items are internally tagged by `kind` (see catalog.cpp).
template <>
struct Codec<store::Entry> {
  // Defined in catalog.cpp, beside the payload tables it needs. With no write or equal declared,
  // this Codec serves reading alone.
  static TextResult read(const Node& n, store::Entry& out);
};

template <>
struct RecordTraits<store::Listing> : store::CatalogTable {
  using R = store::Listing;
  static constexpr std::string_view name = "Listing";
  // The order matters beyond the array form: skip_unread finds the blocklist of an array listing
  // by its index, 3, and repeats these names for the object form. Only `generatedAt` is required,
  // so a catalog without items or blocklist reads as one with empty lists.
  static constexpr auto fields =
      std::make_tuple(field("schema", &R::schema), required_field("generatedAt", &R::generated_at),
                      field("items", &R::items), field("blocklist", &R::blocklist));
};

}  // namespace korvel::json
