// Reading a response body into memory under a byte cap chosen by the caller: the store, the
// font download and the website icons share it. A length the server announces above the cap
// is refused before any byte is read, the buffer never grows past the cap, and an empty body
// is refused too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http/client.hpp"

namespace korvel::http {

struct BodyError {
  // what + " exceeded the size limit", what + " was empty or exceeded the size limit", or
  // "cannot read " + what (then with the transport's failure as `cause`).
  std::string message;
  std::optional<HttpError> cause;

  // The message, then ": " and the cause's text when there is one.
  std::string chain() const;
};

// `what` names the body in the messages ("font file", "store response").
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, BodyError>> read_limited_body(
    Response& response, std::string_view what, std::uint64_t cap);

}  // namespace korvel::http
