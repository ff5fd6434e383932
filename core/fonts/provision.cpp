/*
 * Turns a catalog id into a cached font with its files, one request at a time across the process.
 * The id is looked up first, so an unknown one fails without waiting; then the lock is taken and
 * held while the loader works. A loader failure is split in two: the full cause chain goes to the
 * log and a short sentence goes to the caller.
 */
#include "core/fonts/provision.hpp"

#include "core/base/log.hpp"
#include "core/fonts/inventory.hpp"

namespace korvel::fonts {

// The local static is created on the first call, and its initialisation is thread-safe.
base::AsyncMutex& google_font_lock() {
  static base::AsyncMutex lock;
  return lock;
}

boost::asio::awaitable<std::expected<ProvisionedFont, std::string>> ensure_google_font(
    std::filesystem::path data_root, std::string id, const GoogleFontCatalog& catalog,
    GoogleFontsNetwork network) {
  // The catalog is held by reference and the coroutine body starts only when awaited, so the
  // catalog must still be alive then.
  const GoogleFont* row = catalog.find(id);
  if (!row)
    co_return std::unexpected("Unknown Google font " + id +
                              "; choose a family returned by font_list.");
  // Copying the row means nothing points into the catalog once the coroutine has suspended on the
  // lock.
  GoogleFont copy = *row;
  auto guard = co_await google_font_lock().lock();
  std::filesystem::path cache_root = google_cache_dir(data_root);
  // The loader consumes this second copy, while `copy` keeps the family name for the failure
  // messages.
  GoogleFont wanted = copy;
  auto loaded =
      co_await load_google_font(std::move(cache_root), std::move(wanted), std::move(network));
  if (loaded) co_return std::move(*loaded);
  std::string chain = loaded.error().chain();
  log::warn("korvel::fonts", "Google font provisioning failed; keeping the CSS fallback",
            {{"font_id", id}, {"family", copy.family}, {"error", chain}});
  co_return std::unexpected("Could not download " + copy.family +
                            ". The fallback font remains active; check the network and try "
                            "again.");
}

boost::asio::awaitable<std::expected<ProvisionedFont, std::string>> ensure_google_font(
    std::filesystem::path data_root, std::string id, GoogleFontsNetwork network) {
  co_return co_await ensure_google_font(std::move(data_root), std::move(id),
                                        load_google_font_catalog(), std::move(network));
}

}  // namespace korvel::fonts
