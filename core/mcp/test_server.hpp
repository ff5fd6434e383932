// The MCP server without services, for the tests that run only the frame, the dispatch or the
// endpoint: `tools` (the catalogue's, with any of the test's own) and the catalogue's prompts.
#pragma once

#include <memory>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/capture/capture.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/providers/hub.hpp"

namespace korvel::mcp {

inline McpServer bare_server(base::Runtime& rt, ToolRouter tools = catalogue_tools()) {
  auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
  return McpServer{{},
                   nullptr,
                   providers::ProviderHub(rt),
                   plugins::PluginSupervisor(nullptr, nullptr),
                   nullptr,
                   nullptr,
                   std::move(capture),
                   nullptr,
                   std::make_shared<const ToolRouter>(std::move(tools)),
                   std::make_shared<const PromptRouter>(catalogue_prompts())};
}

}  // namespace korvel::mcp
