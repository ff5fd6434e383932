/*
 * Gathers plugin manifest versions and bundled theme names as inputs and feeds them to the store's
 * overview and detail code, so the refresh and detail coroutines work from a supervisor snapshot
 * taken when they need it.
 */
#include "core/store_views/store_views.hpp"

#include "core/themes/bundled.hpp"

namespace korvel::store {

OverviewInputs overview_inputs(const plugins::PluginSupervisor& supervisor) {
  OverviewInputs inputs;
  for (auto& snapshot : plugins::snapshot_plugins(supervisor)) {
    if (snapshot.manifest)
      inputs.manifest_versions.insert_or_assign(snapshot.id, snapshot.manifest->manifest.version);
  }
  for (const auto& theme : korvel::themes::bundled_themes())
    inputs.bundled_themes.push_back(theme.name);
  return inputs;
}

StoreOverview build_store_overview(const StoreClient& client,
                                   const plugins::PluginSupervisor& supervisor) {
  return build_store_overview(client, overview_inputs(supervisor));
}

boost::asio::awaitable<StoreOverview> refresh_catalog(std::shared_ptr<StoreClient> client,
                                                      plugins::PluginSupervisor supervisor) {
  StoreOverview overview;
  // Capturing by reference holds because the overview and both parameters live in this coroutine's
  // frame, which stays alive while it waits on the refresh.
  std::function<void()> at_end = [&] { overview = build_store_overview(*client, supervisor); };
  co_await client->refresh(std::move(at_end));
  co_return overview;
}

boost::asio::awaitable<std::expected<StoreDetail, StoreError>> fetch_detail(
    std::shared_ptr<StoreClient> client, plugins::PluginSupervisor supervisor, ItemKind kind,
    std::string id) {
  // Holds its own supervisor copy and takes the snapshot when called, not here.
  std::function<OverviewInputs()> inputs = [supervisor] { return overview_inputs(supervisor); };
  co_return co_await fetch_detail(std::move(client), kind, std::move(id), std::move(inputs));
}

}  // namespace korvel::store
