/*
 * Starts a node script as a child process and talks to it over two pipes, one JSON text a line. A
 * batch of calls goes out as one array, and each answer comes back as an object that carries its
 * call's index. Answers can arrive in another order than the calls, so the index ties them
 * together, not the arrival. Read a batch to its end before sending the next, or its late answers
 * are taken for the new batch's.
 */
#include "tests/support/mcp_sdk_session.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/testing.hpp"

extern char** environ;

namespace korvel::testing {

using Json = nlohmann::json;

// The null is static because the method returns a reference: it must outlive the call. A result
// without structuredContent also gives null, but without failing the test.
const Json& SdkAnswer::structured() const {
  static const Json kNull;
  EXPECT_TRUE(result) << "error " << code << ": " << message;
  if (!result) return kNull;
  return result->contains("structuredContent") ? result->at("structuredContent") : kNull;
}

SdkSession::SdkSession(std::uint16_t port) {
  base::SpawnOptions options;
  options.argv = {"node", (source_dir() / "tests/node/mcp/session.mjs").string(),
                  std::to_string(port)};
  for (char** e = environ; *e; ++e) options.env.emplace_back(*e);
  options.stdin_mode = base::Stdio::kPipe;
  options.stdout_mode = base::Stdio::kPipe;
  options.stderr_mode = base::Stdio::kInherit;  // the client's complaints show in the test log
  auto spawned = base::Process::spawn(options);
  if (!spawned) throw std::runtime_error("cannot start node: " + spawned.error().message());
  node_.emplace(std::move(*spawned));
  in_ = node_->take_stdin();
  out_ = node_->take_stdout();
}

SdkSession::~SdkSession() {
  in_.reset();  // the script ends its session and exits once its input closes
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Output is still read here and thrown away, since a script blocked on a full pipe would never
  // reach its exit. The 100 ms poll lets the loop look for the exit again when nothing arrives.
  while (!node_->try_wait() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char sink[4096];
      if (::read(out_.get(), sink, sizeof sink) <= 0) break;
    }
  }
  if (!node_->reaped()) {
    if (!node_->try_wait()) node_->kill_and_reap();
  }
}

void SdkSession::send(const std::vector<std::pair<std::string, Json>>& calls) {
  Json batch = Json::array();
  for (const auto& [name, arguments] : calls)
    batch.push_back({{"name", name}, {"arguments", arguments}});
  const std::string line = batch.dump() + "\n";
  // One write may take only part of the line: if 6 of 10 bytes go out, the next round starts at
  // byte 6 with 4 left.
  std::size_t at = 0;
  while (at < line.size()) {
    auto n = ::write(in_.get(), line.data() + at, line.size() - at);
    if (n <= 0) throw std::runtime_error("the SDK client's input closed");
    at += static_cast<std::size_t>(n);
  }
}

SdkAnswer SdkSession::next(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered are served before the deadline is looked at, so one read that brought
    // three answers feeds three calls of next.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      const Json line = Json::parse(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
      SdkAnswer answer;
      answer.index = line.at("index");
      if (line.contains("result")) {
        answer.result = line.at("result");
      } else {
        const auto& error = line.at("error");
        // A code that is no number becomes -1, because code 0 without a result means that no
        // answer came.
        answer.code = error.at("code").is_number() ? error.at("code").get<int>() : -1;
        answer.message = error.at("message");
      }
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{out_.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check of the time left ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    auto n = ::read(out_.get(), chunk, sizeof chunk);
    if (n <= 0) return {};  // node ended
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

SdkAnswer SdkSession::call(const std::string& tool, Json arguments) {
  send({{tool, std::move(arguments)}});
  return next();
}

std::vector<SdkAnswer> SdkSession::call_all(
    const std::vector<std::pair<std::string, Json>>& calls) {
  send(calls);
  std::vector<SdkAnswer> answers(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto answer = next();
    if (answer.code == 0 && !answer.result) {
      ADD_FAILURE() << "no answer from the SDK client";
      // The calls not yet answered keep a default SdkAnswer, so the vector still has one entry for
      // each call.
      break;
    }
    answers.at(answer.index) = std::move(answer);
  }
  return answers;
}

}  // namespace korvel::testing
