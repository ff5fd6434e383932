// The bodies of `plugin_guide` and `ui_kit`: the built-in guide and UI-kit documents with
// what only the running host knows (the desktop-services queue, the provider kinds, the
// manifest schema, the configured theme's tokens). The answers themselves are built by
// core/guide; these bodies gather the inputs and turn refusals into -32602.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/catalog_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::guide_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

// An unknown `section` is -32602 with the guide's own refusal text.
Answer<GuideResult> plugin_guide(CallContext ctx, GuideParams params);
// Every refusal of the UI-kit answer is -32602 with its text; the tokens are those of the
// theme the settings name at the moment of the call.
Answer<UiKitResult> ui_kit(CallContext ctx, UiKitParams params);

}  // namespace korvel::mcp::guide_tools
