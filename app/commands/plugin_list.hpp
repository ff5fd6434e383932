// The plugins page's commands: list_plugins (every plugin folder the supervisor knows, with
// its manifest, status and store provenance) and retry_provisioning (one more attempt at
// installing the managed Python runtime after a failure).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands/decode.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"
#include "app/webshell/shell.hpp"

namespace korvel::commands {

// What list_plugins asks of the file system, replaceable so a test can hold a digest.
struct PluginListSeams {
  // Whether plugins/<id> under the data root no longer has the digest its store receipt
  // recorded. Empty: the store's own check, which reads the whole folder.
  std::function<bool(const std::filesystem::path& data_root, std::string_view plugin_id,
                     std::string_view installed_digest)>
      folder_modified;
};

// list_plugins' answer: one object per record of a fresh supervisor snapshot, in id order
// (folders whose manifest was rejected too), each with the 13 keys {blocked, description,
// error, iconDataUrl, id, modified, name, origin, settingsSchema, status, tiles, update,
// version}. `origin` is "base" for the plugins that ship with korvel, "community" for those
// with a store receipt and "user" otherwise; `update` is the version the store offers,
// `modified` and `blocked` come from the receipt. Unreadable receipts count as none and a
// folder that cannot be digested as unmodified, so it never fails. Without a supervisor: [].
// Blocking: it digests every plugin folder that has a receipt, each once.
std::string plugin_list_json(const app::Services& services, const PluginListSeams& seams = {});

// list_plugins (its body on the blocking pool, never on the main thread) and
// retry_provisioning (starts a provisioning attempt as its own task and answers null at
// once; the outcome reaches the pages only as runtime-status events).
namespace page {
boost::asio::awaitable<Answer> list_plugins(NoArguments, CallContext call);
Answer retry_provisioning(const NoArguments&, const CallContext& call);
}  // namespace page

// Registers list_plugins' row again with `seams` (for a test that holds a digest).
void register_plugin_list_commands(webshell::Shell& shell, app::Services& services,
                                   PluginListSeams seams = {});

}  // namespace korvel::commands
