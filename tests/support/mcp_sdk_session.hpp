// A session of the official MCP SDK client (tests/node/mcp/session.mjs) for tests that drive
// an MCP endpoint as an agent would: tool calls go out in batches started at once, and each
// answer can be read as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/process.hpp"

namespace korvel::testing {

// One answer: the structured content of a result, or the error's code and message.
struct SdkAnswer {
  std::size_t index = 0;  // the call's place in its batch
  std::optional<nlohmann::json> result;
  int code = 0;
  std::string message;
  explicit operator bool() const { return result.has_value(); }
  // The structured content; a failed call fails the running test and gives null.
  const nlohmann::json& structured() const;
};

class SdkSession {
 public:
  // Connects to http://127.0.0.1:`port`/mcp and lists the tools; throws std::runtime_error
  // when node cannot start.
  explicit SdkSession(std::uint16_t port);
  ~SdkSession();  // closes the session, ends node
  SdkSession(const SdkSession&) = delete;
  SdkSession& operator=(const SdkSession&) = delete;

  // Starts every call of the batch at once.
  void send(const std::vector<std::pair<std::string, nlohmann::json>>& calls);
  // The next answer to arrive; an empty answer with code 0 when none came in time.
  SdkAnswer next(std::chrono::seconds timeout = std::chrono::seconds(120));
  // One call and its answer.
  SdkAnswer call(const std::string& tool, nlohmann::json arguments = nlohmann::json::object());
  // A batch and all its answers, in the batch's order.
  std::vector<SdkAnswer> call_all(const std::vector<std::pair<std::string, nlohmann::json>>& calls);

 private:
  std::optional<base::Process> node_;
  base::Fd in_, out_;
  std::string buffer_;
};

}  // namespace korvel::testing
