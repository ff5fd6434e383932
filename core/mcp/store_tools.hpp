// The bodies of the store tools: `store_overview`, `store_refresh`, `store_detail`,
// `store_install_plugin` and `store_install_theme`. Each checks that the store client exists,
// hands its parameters to one store operation and shapes the answer; installs pass the
// store's own terms-of-use gate and install permit, as the pages' installs do.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::store_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

// Built and written as JSON on the blocking pool: it walks and digests the installed folders.
Answer<StoreOverviewResult> store_overview(CallContext ctx);
Answer<StoreOverviewResult> store_refresh(CallContext ctx);
Answer<StoreDetailResult> store_detail(CallContext ctx, StoreDetailParams params);
Answer<InstallOutcomeOut> store_install_plugin(CallContext ctx, StoreInstallPluginParams params);
Answer<ThemeInstallOutcomeOut> store_install_theme(CallContext ctx, StoreInstallThemeParams params);

}  // namespace korvel::mcp::store_tools
