/*
 * Turns replies and notifications into message text and puts them on the session's outbound queue.
 * The text is complete before the send can suspend, so a full queue delays only the caller. The
 * reply senders ignore a closed queue, while send_notification reports it.
 */
#include "core/plugins/session/rpc.hpp"

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/plugins/session/protocol.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;

asio::awaitable<void> reply_result(OutboundQueue& out, const nlohmann::json& id,
                                   const nlohmann::json& result) {
  std::string text = encode_result(id, result);
  auto sent = co_await out.send(std::move(text));
  (void)sent;  // a closed queue means the session is over; nobody is left to answer
}

asio::awaitable<void> reply_error(OutboundQueue& out, const nlohmann::json& id, std::int64_t code,
                                  std::string_view message) {
  std::string text = encode_error(id, code, message);
  auto sent = co_await out.send(std::move(text));
  (void)sent;
}

asio::awaitable<void> reply_error(OutboundQueue& out, const nlohmann::json& id,
                                  const HandlerError& error) {
  std::string text = encode_error(id, error);
  auto sent = co_await out.send(std::move(text));
  (void)sent;
}

asio::awaitable<bool> send_notification(const nlohmann::json& params, std::string_view method,
                                        OutboundQueue& out) {
  std::string text = encode_notification(method, params);
  // Copied before the wait, so that the log entry does not depend on the caller's text behind the
  // view still being there afterwards.
  std::string name(method);
  auto sent = co_await out.send(std::move(text));
  // True means only that the text was queued, not that the plugin has read it.
  if (!sent) {
    log::debug("korvel_core::plugins::rpc", "notification dropped; plugin connection closed",
               {{"method", name}});
    co_return false;
  }
  co_return true;
}

}  // namespace korvel::plugins
