// Undoing an install whose new version failed to start. It runs in the install's own task,
// with the install permit still held, while the journal the install wrote is on disk:
//
// - update (`had_previous`): the supervisor swaps store/backups/<id> back into plugins/<id>,
//   moving the failed code to store/staging/<id>.failed; the previous receipt is restored;
//   the journal is cleared; the .failed folder is deleted (a failure there is a warning: the
//   next start empties staging anyway);
// - first install: the plugin is deleted with its data, log, settings entries and receipt,
//   under the journal (the deletion knows the journal is its caller's); then the journal is
//   cleared.
//
// A crash or an error before the journal is cleared leaves it for the recovery at the next
// start, which finds plugins/<id> holding the old or the new tree and sets the receipt to
// match. A journal that is not on disk any more (it should be) is written again first.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/error.hpp"
#include "core/store/journal.hpp"

namespace korvel::store_install::rollback {

// Log target of the roll-back's lines.
inline constexpr std::string_view kTarget = "korvel_core::store::install::rollback";

// The first failing step's error; nothing is retried.
boost::asio::awaitable<std::expected<void, store::StoreError>> rollback(
    const store::StoreClient& client, plugins::PluginSupervisor supervisor, store::Journal journal);

}  // namespace korvel::store_install::rollback
