// The bodies of the command tools: `plugin_commands` lists what a running plugin declared
// in its `initialize` answer, `plugin_call` runs one of those commands through the plugin's
// live session and hands back its result. A plugin counts as running here exactly while its
// session is registered with the command registry; the supervisor's status is not read.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/mcp/plugin_types.hpp"
#include "core/mcp/router.hpp"

namespace korvel::mcp::command_tools {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, McpError>>;

// The plugin's declared commands in declaration order, their schemas unchanged. A plugin
// without a registration is -32602 "plugin "<id>" is not running".
Answer<CommandsResult> plugin_commands(CallContext ctx, PluginIdParams params);

// The plugin's result of "command.call", of any JSON type. Every refusal and failure is
// -32602 with its sentence: not running, unknown command, arguments that are no object of
// at most 512 KiB, the plugin's own error, a closed connection, no answer within 10 s, 32
// requests in flight, or the plugin's session ending meanwhile. A call abandoned by its
// client stops waiting and frees its place among the plugin's requests at once.
Answer<AnyValue> plugin_call(CallContext ctx, CallParams params);

}  // namespace korvel::mcp::command_tools
