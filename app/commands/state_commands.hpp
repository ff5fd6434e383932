// The page commands of the state the pages load and write: the boot state (get_ui_state,
// get_plugins, get_plugin_ui, take_plugin_ui, get_runtime_status, get_shortcuts,
// get_system_settings, store_overview), a setting written by its path (update_config) and a
// line of a page's log (ui_log) and the bar's confirmation that it checked a tile render
// (markup_checked).
#pragma once

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"

namespace korvel::commands::page {

// The state reads the theme and language files from the data root; on the blocking pool,
// so a slow or odd file there never holds one of the runtime's threads.
boost::asio::awaitable<Answer> get_ui_state(NoArguments, CallContext call);
Answer get_plugins(const NoArguments&, const CallContext& call);
Answer get_plugin_ui(const NoArguments&, const CallContext& call);
Answer take_plugin_ui(const NoArguments&, const CallContext& call);
Answer get_runtime_status(const NoArguments&, const CallContext& call);
Answer get_shortcuts(const NoArguments&, const CallContext& call);
Done update_config(const args::UpdateConfig& request, const CallContext& call);
Answer get_system_settings(const NoArguments&, const CallContext& call);
Answer store_overview(const NoArguments&, const CallContext& call);
// A line of a page's log, to the application log or, with a plugin id, to that plugin's log
// file.
Answer ui_log(const args::UiLog& line, const CallContext& call);
// The bar has mounted the tile render numbered `generation` and its findings are in the
// plugin's log (the page sends it once those ui_log calls are answered).
Answer markup_checked(const args::MarkupChecked& check, const CallContext& call);

}  // namespace korvel::commands::page
