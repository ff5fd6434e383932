// Fetching one listed item's detail file: proved against the SHA-256 the signed catalog
// lists for it, kept in the client's detail cache for as long as that catalog is held, and
// returned with the item's overview entry and its README rendered to safe HTML.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/overview.hpp"
#include "core/store/view.hpp"

namespace korvel::store {

// `relative` resolved against the endpoint as a URL reference; the Endpoint error carries the
// URL parser's message.
[[nodiscard]] std::expected<std::string, StoreError> endpoint_url(const StoreClient& client,
                                                                  std::string_view relative);

// items/<kind>/<id>.json, capped at 1 MiB. `inputs` supplies what the overview entry needs
// from outside the store, asked once the file is in hand.
boost::asio::awaitable<std::expected<StoreDetail, StoreError>> fetch_detail(
    std::shared_ptr<StoreClient> client, ItemKind kind, std::string id,
    std::function<OverviewInputs()> inputs);

}  // namespace korvel::store
