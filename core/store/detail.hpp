// An item's detail file, items/<kind>/<id>.json under the store endpoint: its README and
// the release tags published for it. The signed catalog lists the file's SHA-256, which is
// all that vouches for it; its own kind, id and version are read but never compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/store/catalog_tables.hpp"

namespace korvel::store {

struct Release {
  std::string version;
  std::string tag;
  std::string commit;
  std::optional<std::string> published_at;
};

struct Detail {
  std::uint32_t schema = 1;
  ItemKind kind = ItemKind::kPlugin;
  std::string id;
  std::string version;
  std::optional<std::string> readme;
  std::vector<Release> releases;
};

}  // namespace korvel::store

namespace korvel::json {

template <>
struct RecordTraits<store::Release> {
  using R = store::Release;
  static constexpr std::string_view name = "Release";
  static constexpr std::string_view doc = "One published release tag that matched the item.";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(required_field("version", &R::version), required_field("tag", &R::tag),
                      required_field("commit", &R::commit), field("publishedAt", &R::published_at));
};

template <>
struct RecordTraits<store::Detail> {
  using R = store::Detail;
  static constexpr std::string_view name = "Detail";
  static constexpr std::string_view doc = "";
  static constexpr bool skip_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("schema", &R::schema), required_field("kind", &R::kind),
                      required_field("id", &R::id), required_field("version", &R::version),
                      field("readme", &R::readme), field("releases", &R::releases));
};

}  // namespace korvel::json
