// The admission of every HTTP request to the MCP endpoint, before any MCP message is read:
// the path, the Host and Origin checks against DNS rebinding and cross-origin pages, the
// method, the media types and the protocol-version header. Pure functions over the request
// head, so the HTTP server and the tests share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/mcp/refusal_log.hpp"

namespace korvel::mcp {

inline constexpr std::size_t kMaxRequestBody = 4'194'304;

// The parts of a request head admission looks at; absent headers are nullopt.
struct RequestHead {
  std::string_view method;
  std::string_view target;  // origin-form "/mcp?x" or absolute-form "http://host/mcp"
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> accept;
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> protocol_version;  // MCP-Protocol-Version
  // A second Host or Origin header, which makes the request malformed: with two, a check of
  // one could pass what the other names.
  std::optional<std::string_view> second_host;
  std::optional<std::string_view> second_origin;
};

// An answer that ends the request: the status, the body, and whether the body is sent as
// "text/plain; charset=utf-8" (the 400 answers) or without a content type.
struct Refusal {
  unsigned status = 0;
  std::string body;
  bool plain_text = false;
  std::optional<std::string> allow;  // the Allow header of a 405
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Whether the target's path is the service: "/mcp", "/mcp/" or anything below "/mcp/".
bool is_service_path(std::string_view target);

// In this order: path (404, empty body), Host, Origin (each refusal also logged at WARN on
// `korvel_core::mcp::protocol` with the value in `host` or `origin`, through `log` when
// given), method (405 with Allow "GET, POST, DELETE"). A second Host or Origin header is
// malformed. nullopt: the request may go on. `port` is the configured one, which the
// allowed origins name.
std::optional<Refusal> admit(const RequestHead& head, std::uint16_t port,
                             RefusalLog* log = nullptr);

// The transport's header checks of an admitted request: Accept and Content-Type of a POST,
// Accept of a GET (media types compared without their parameters), and the optional
// MCP-Protocol-Version header. The media-type refusals are logged at DEBUG.
std::optional<Refusal> check_transport_headers(const RequestHead& head, RefusalLog* log = nullptr);

// 413 "Payload Too Large: request body exceeds 4194304 bytes".
Refusal payload_too_large();

}  // namespace korvel::mcp
