// Sending to a plugin: the two reply senders and the notification sender. Each puts one
// message text on the session's bounded outbound queue, whose single writer writes it to
// the plugin's standard input followed by a line feed.
//
// Every sender waits while the queue is full and resumes on the awaiting coroutine's
// executor; cancelling the awaiting task throws operation_aborted out of the wait and
// queues nothing. A closed queue (the session has ended) drops the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/base/queue.hpp"

namespace korvel::plugins {

// The sending end of a session's outbound queue: complete message texts without a line
// feed.
using OutboundQueue = base::QueueSender<std::string>;

// Queues the success reply to request `id`; dropped silently when the session has ended.
boost::asio::awaitable<void> reply_result(OutboundQueue& out, const nlohmann::json& id,
                                          const nlohmann::json& result);
// Queues the error reply to request `id`; dropped silently when the session has ended.
boost::asio::awaitable<void> reply_error(OutboundQueue& out, const nlohmann::json& id,
                                         std::int64_t code, std::string_view message);
struct HandlerError;
// Queues the error reply for a host error (its code from rpc_error_code, its message);
// dropped silently when the session has ended. Pass a named error, not a temporary: g++ 12
// mishandles temporaries with destructors inside a co_await expression.
boost::asio::awaitable<void> reply_error(OutboundQueue& out, const nlohmann::json& id,
                                         const HandlerError& error);
// Queues a notification. Returns false when the plugin connection has closed, after a
// DEBUG "notification dropped; plugin connection closed" (target
// korvel_core::plugins::rpc, field method).
boost::asio::awaitable<bool> send_notification(const nlohmann::json& params,
                                               std::string_view method, OutboundQueue& out);

}  // namespace korvel::plugins
