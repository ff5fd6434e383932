// The store's views with what only the plugin supervisor and the theme code know: the
// manifest versions of the plugins the supervisor holds and the names of the compiled-in
// themes. The page commands and agent tools call these.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/detail_fetch.hpp"
#include "core/store/overview.hpp"
#include "core/store/view.hpp"

namespace korvel::store {

// From a snapshot of the supervisor, taken now.
OverviewInputs overview_inputs(const plugins::PluginSupervisor& supervisor);

// The overview of now; blocking (see core/store/overview.hpp).
StoreOverview build_store_overview(const StoreClient& client,
                                   const plugins::PluginSupervisor& supervisor);

// One catalog refresh, then the overview built before the refresh lets the next one in.
boost::asio::awaitable<StoreOverview> refresh_catalog(std::shared_ptr<StoreClient> client,
                                                      plugins::PluginSupervisor supervisor);

// The detail of one listed item with its overview entry.
boost::asio::awaitable<std::expected<StoreDetail, StoreError>> fetch_detail(
    std::shared_ptr<StoreClient> client, plugins::PluginSupervisor supervisor, ItemKind kind,
    std::string id);

}  // namespace korvel::store
