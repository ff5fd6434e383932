/*
 * Gets one listed item's detail file and joins it with the item's overview entry. The listing
 * gives the expected SHA-256, which is also the key into the detail cache; on a miss the file is
 * downloaded, checked against that digest, parsed and cached. The state lock is taken once for the
 * lookup and once for the insert, never during the download.
 */
#include "core/store/detail_fetch.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/base/sha256.hpp"
#include "core/store/readme.hpp"

namespace korvel::store {

namespace {

// 1048576 bytes, passed to the request as its size cap.
constexpr std::uint64_t kDetailCap = 1024 * 1024;

StoreError endpoint_error(std::string message) {
  return StoreError(StoreError::Endpoint{std::move(message)});
}

}  // namespace

std::expected<std::string, StoreError> endpoint_url(const StoreClient& client,
                                                    std::string_view relative) {
  auto base = boost::urls::parse_uri(client.settings().endpoint);
  if (!base) return std::unexpected(endpoint_error(base.error().message()));
  auto reference = boost::urls::parse_relative_ref(relative);
  if (!reference) return std::unexpected(endpoint_error(reference.error().message()));
  boost::urls::url out;
  if (auto resolved = boost::urls::resolve(*base, *reference, out); !resolved)
    return std::unexpected(endpoint_error(resolved.error().message()));
  return std::string(out.buffer());
}

boost::asio::awaitable<std::expected<StoreDetail, StoreError>> fetch_detail(
    std::shared_ptr<StoreClient> client, ItemKind kind, std::string id,
    std::function<OverviewInputs()> inputs) {
  using Result = std::expected<StoreDetail, StoreError>;
  struct Lookup {
    bool has_catalog = false;
    std::optional<std::string> digest;  // none: not listed
    std::optional<Detail> cached;
  };
  // Copies out what is needed, because the lock cannot be held across the co_await below. The
  // result tells three cases apart: no catalog, item not listed, and item listed with or without a
  // cached file.
  auto lookup = client->with_state([&](const StoreState& s) {
    Lookup l;
    if (!s.catalog) return l;
    l.has_catalog = true;
    for (const auto& item : s.catalog->items) {
      if (item.kind() != kind || item.common().id != id) continue;
      l.digest = item.common().detail_sha256;
      if (auto hit = s.detail_cache.find(*l.digest); hit != s.detail_cache.end())
        l.cached = hit->second;
      break;
    }
    return l;
  });
  if (!lookup.has_catalog) co_return Result(std::unexpect, StoreError(StoreError::NoCatalog{}));
  if (!lookup.digest) co_return Result(std::unexpect, StoreError(StoreError::Unknown{id}));

  Detail detail;
  if (lookup.cached) {
    detail = std::move(*lookup.cached);
  } else {
    auto url =
        endpoint_url(*client, "items/" + std::string(item_kind_name(kind)) + "/" + id + ".json");
    if (!url) co_return Result(std::unexpect, std::move(url.error()));
    auto answer = co_await client->http()->get(*url, std::nullopt, kDetailCap);
    if (!answer)
      co_return Result(std::unexpect, StoreError(StoreError::Fetch{std::move(answer.error())}));
    // No tag was sent, so a 304 is unexpected; as an empty body it fails the digest.
    std::string body;
    if (auto* b = std::get_if<Body>(&*answer)) body = std::move(b->body);
    // The digest is checked before parsing, so unproved bytes never reach the JSON reader or the
    // cache.
    if (base::sha256_hex(body) != *lookup.digest)
      co_return Result(std::unexpect,
                       StoreError(StoreError::DigestMismatch{"the detail file", id}));
    auto parsed = json::read_text<Detail>(body);
    if (!parsed)
      co_return Result(std::unexpect, StoreError(StoreError::Catalog{CatalogError{
                                          CatalogError::Kind::kParse, std::move(parsed.error())}}));
    detail = std::move(*parsed);
    // The catalog may have changed during the download. Keying by digest keeps this entry correct
    // even then, since it can only answer for a listing with the same SHA-256.
    client->with_state(
        [&](StoreState& s) { s.detail_cache.insert_or_assign(*lookup.digest, detail); });
  }

  // An empty `inputs` function gives default inputs. An item that is missing from this overview
  // ends in the Unknown error below, although the lookup found it.
  auto overview = build_store_overview(*client, inputs ? inputs() : OverviewInputs{});
  for (auto& entry : overview.entries) {
    if (entry.kind != kind || entry.id != id) continue;
    StoreDetail out;
    // The links and the HTML must be made before the moves below, which empty `entry` and the
    // README.
    if (detail.readme) {
      auto links =
          view::readme_links(entry.repo.url, entry.repo.name_with_owner, entry.commit, entry.path);
      out.readme_html = view::render_readme_html(*detail.readme, links);
    }
    out.entry = std::move(entry);
    out.readme = std::move(detail.readme);
    out.releases = std::move(detail.releases);
    co_return out;
  }
  co_return Result(std::unexpect, StoreError(StoreError::Unknown{id}));
}

}  // namespace korvel::store
