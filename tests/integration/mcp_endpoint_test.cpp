// The MCP endpoint of the real korvel: the official SDK client on a free port, the listening
// socket as the system shows it, and the starts that open no socket.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "tests/support/korvel_process.hpp"
#include "tests/support/mcp_home.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using testing::free_port;

// The local addresses listening on `port`, as `ss` lists them.
std::vector<std::string> listeners(std::uint16_t port) {
  auto out = testing::run("ss -ltnH 'sport = :" + std::to_string(port) + "'");
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string state, recv, send, local;
    if (words >> state >> recv >> send >> local) found.push_back(local);
  }
  return found;
}

bool connects(const std::string& address, std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address(address), port}, ec);
  return !ec;
}

TEST(McpEndpointProcess, TheOfficialClientWorksOnLoopbackAndSigtermWithItConnectedExitsZero) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  testing::KorvelProcess& korvel = *served.process;
  const std::uint16_t port = served.port;
  auto listening = testing::log_fields(korvel, testing::mcp_listening(port));
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0]["addr"], "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(korvel.wait_ready()) << korvel.log();

  EXPECT_EQ(listeners(port), std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
  EXPECT_FALSE(connects("::1", port));
  EXPECT_FALSE(connects("127.0.0.2", port));

  auto script = testing::source_dir() / "tests/node/mcp/exit_while_connected.mjs";
  auto out = testing::run("node " + testing::quoted(script) + " " + std::to_string(port) + " " +
                          std::to_string(korvel.pid()));
  EXPECT_NE(out.find("\"status\":200,\"type\":\"text/event-stream\""), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("ok")) << out;
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0) << korvel.log();
  EXPECT_EQ(korvel.log().find("exit cleanup exceeded its deadline"), std::string::npos);
}

// The MCP conformance suite (tests/node, pinned) against the real korvel: the scenarios that
// need nothing korvel does not offer; the script names each one it leaves out and why.
TEST(McpEndpointProcess, TheConformanceSuitesServerScenariosPass) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  testing::KorvelProcess& korvel = *served.process;
  const std::uint16_t port = served.port;
  auto script = testing::source_dir() / "tests/node/mcp/conformance.mjs";
  auto out = testing::run("node " + testing::quoted(script) + " " + std::to_string(port));
  EXPECT_TRUE(out.ends_with("ok")) << out;
  EXPECT_NE(out.find("skipped logging-set-level: "), std::string::npos) << out;
  std::cout << out << "\n";
  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0) << korvel.log();
}

// Raw requests of every kind the endpoint refuses, each with its status, text and headers,
// while an SDK session is served beside them (tests/node/mcp/raw_http.mjs); then the WARN
// line of every refused Host and Origin, with the value that was sent.
TEST(McpEndpointProcess, RawRequestsGetTheirAnswersBesideAServedSession) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  testing::KorvelProcess& korvel = *served.process;
  const std::uint16_t port = served.port;
  auto script = testing::source_dir() / "tests/node/mcp/raw_http.mjs";
  auto out = testing::run("node " + testing::quoted(script) + " " + std::to_string(port));
  EXPECT_TRUE(out.ends_with("ok")) << out;

  auto p = std::to_string(port);
  struct Warning {
    std::string message;
    std::string field;
    std::optional<std::string> value;  // nullopt: the line carries no value
  };
  const Warning warnings[] = {
      {"rejected request with missing Host header and no :authority", "host", std::nullopt},
      // The byte outside ASCII is not UTF-8 either; the log writes it as U+FFFD.
      {"rejected request with non-UTF-8 Host header", "host", "loc\xef\xbf\xbdl:" + p},
      {"rejected request with malformed Host header", "host", "localhost:abc"},
      {"rejected request with disallowed Host header (possible DNS rebinding attempt)", "host",
       "localhost.evil.example.com:" + p},
      {"rejected request with disallowed Origin header (possible cross-origin attack)", "origin",
       "http://evil.example.com"},
      {"rejected request with disallowed Origin header (possible cross-origin attack)", "origin",
       "null"},
      {"rejected request with disallowed Origin header (possible cross-origin attack)", "origin",
       "http://localhost"},
      {"rejected request with disallowed Origin header (possible cross-origin attack)", "origin",
       "https://localhost:" + p},
      {"rejected request with disallowed Origin header (possible cross-origin attack)", "origin",
       "http://127.0.0.1:" + std::to_string(port + 1)},
      {"rejected request with malformed Origin header", "origin", ""},
      {"rejected request with malformed Origin header", "origin", "not a uri"},
      {"rejected request with malformed Host header", "host", "localhost:" + p + ", evil.example"},
      {"rejected request with malformed Origin header", "origin",
       "http://localhost:" + p + ", http://evil.example"},
  };
  std::vector<nlohmann::json> logged;
  std::istringstream lines(korvel.log());
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry["target"] == "korvel_core::mcp::protocol")
      logged.push_back(entry);
  }
  for (const auto& w : warnings) {
    SCOPED_TRACE(w.message + " " + w.value.value_or("(none)"));
    auto value = w.value;
    auto found = std::count_if(logged.begin(), logged.end(), [&](const nlohmann::json& e) {
      const auto& fields = e["fields"];
      if (e["level"] != "WARN" || fields["message"] != w.message) return false;
      return value ? fields.value(w.field, std::string("\x01")) == *value
                   : !fields.contains(w.field);
    });
    EXPECT_EQ(found, 1) << korvel.log().substr(
        korvel.log().size() > 4000 ? korvel.log().size() - 4000 : 0);
  }
  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0) << korvel.log();
}

// The resident memory of `pid` in bytes, from /proc.
std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The lines of korvel's log with `message`.
std::size_t lines_with(const testing::KorvelProcess& korvel, std::string_view message) {
  return testing::log_fields(korvel, message).size();
}

// One raw request on a fresh connection, answered within `timeout` or not at all (status 0).
unsigned status_of(std::uint16_t port, const std::string& raw, std::chrono::seconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return 0;
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(socket, asio::buffer(raw), ec);
  std::string data;
  char buf[4096];
  while (data.size() < 12) {
    auto n = socket.read_some(asio::buffer(buf), ec);
    if (ec) break;
    data.append(buf, n);
  }
  return data.size() >= 12 ? static_cast<unsigned>(std::stoi(data.substr(9, 3))) : 0;
}

std::string initialize_request(std::uint16_t port) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  return "POST /mcp HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// korvel with only 128 descriptors: connections beyond what it can take wait, the listener
// warns once and accepts again as they close, and the endpoint stays.
TEST(McpEndpointProcess, AfterRunningOutOfDescriptorsTheEndpointAcceptsAgain) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  testing::KorvelProcess& korvel = *served.process;
  const std::uint16_t port = served.port;
  rlimit low{128, 128};
  ASSERT_EQ(::prlimit(korvel.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  auto in_use =
      std::distance(fs::directory_iterator("/proc/" + std::to_string(korvel.pid()) + "/fd"),
                    fs::directory_iterator());
  std::cout << "korvel holds " << in_use << " descriptors of 128\n";

  const std::string warning =
      "MCP server cannot accept a connection for lack of resources; it retries";
  {
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 200; ++i) {
      idle.emplace_back(io);
      idle.back().connect({asio::ip::address_v4::loopback(), port});
    }
    ASSERT_TRUE(korvel.wait_for_log(warning, 30s)) << korvel.log();
  }  // all 200 close
  auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(port, initialize_request(port), 10s), 200u) << korvel.log();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - closed);
  std::cout << "initialize answered " << took.count() << " ms after the connections closed\n";
  EXPECT_EQ(lines_with(korvel, warning), 1u);
  EXPECT_EQ(lines_with(korvel, "MCP server ended with an error"), 0u);
  auto warned = testing::log_fields(korvel, warning);
  if (!warned.empty()) EXPECT_EQ(warned[0]["error"], "Too many open files");

  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0) << korvel.log();
}

// Sessions past the cap, answers past the retention budget and a flood of refused requests,
// each with its bound: the sentence of the 503, korvel's resident memory, the log's lines.
TEST(McpEndpointProcess, SessionsKeptAnswersAndRefusalsStayWithinTheirBounds) {
  testing::McpKorvel served;
  ASSERT_NO_FATAL_FAILURE(served.start());
  testing::KorvelProcess& korvel = *served.process;
  const std::uint16_t port = served.port;
  auto script = testing::quoted(testing::source_dir() / "tests/node/mcp/hostile_load.mjs");
  auto load = [&](const std::string& args) {
    auto out = testing::run("node " + script + " " + std::to_string(port) + " " + args);
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
  };

  auto sessions = load("sessions 300");
  EXPECT_EQ(sessions["opened"], 64);
  EXPECT_EQ(sessions["refused"], 236);
  EXPECT_EQ(sessions["refusal"],
            nlohmann::json({503, "text/plain; charset=utf-8",
                            "too many MCP sessions; close one or wait for an idle one to end"}));
  auto ids_file = served.home / "ids.txt";
  {
    std::ofstream ids(ids_file);
    for (const auto& id : sessions["ids"]) ids << id.get<std::string>() << "\n";
  }

  // Every session fetches far more than the budget keeps; the finished streams stay within
  // it, so korvel's memory grows by about the budget, not by what the sessions fetched.
  constexpr std::size_t kBudget = std::size_t{64} << 20;
  constexpr std::size_t kMargin = std::size_t{128} << 20;
  auto before = resident_bytes(korvel.pid());
  auto answers = load("answers " + testing::quoted(ids_file) + " 24");
  EXPECT_EQ(answers["calls"], 64 * 24) << answers;
  EXPECT_EQ(answers["faults"], nlohmann::json::array()) << answers;
  auto after = resident_bytes(korvel.pid());
  std::cout << "answers " << answers["bytes"] << " bytes; resident " << before / 1024 << " KiB -> "
            << after / 1024 << " KiB\n";
  EXPECT_LE(after, before + kBudget + kMargin);

  // A flood of refused requests leaves the first lines of each minute and the counts.
  auto started = std::chrono::steady_clock::now();
  auto refusals = load("refusals 5000");
  auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started)
          .count() +
      1;
  EXPECT_EQ(refusals["statuses"], (nlohmann::json{{"403", 5000}})) << refusals;
  auto logged = lines_with(
      korvel, "rejected request with disallowed Origin header (possible cross-origin attack)");
  std::cout << "5000 refusals: " << logged << " lines in full over " << minutes << " minute(s)\n";
  EXPECT_GE(logged, 10u);
  EXPECT_LE(logged, 10u * static_cast<std::size_t>(minutes));
  EXPECT_LE(lines_with(korvel, "MCP refusals left out of the log"),
            static_cast<std::size_t>(minutes));

  ASSERT_TRUE(korvel.signal(SIGTERM));
  auto status = korvel.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << korvel.log();
  EXPECT_EQ(status->code, 0) << korvel.log();
}

TEST(McpEndpointProcess, DisabledOrOnATakenPortNoSocketOpensAndTheBarComesUp) {
  {
    testing::VirtualDisplay display;
    testing::ScratchDir home;
    auto port = free_port();
    testing::write_config_with_mcp(home.path(), false, port);
    testing::KorvelProcess korvel(home.path(), {.display = &display});
    ASSERT_TRUE(korvel.wait_ready()) << korvel.log();
    EXPECT_EQ(
        testing::log_fields(korvel, "MCP server disabled via mcp.enabled in config.json").size(),
        1u)
        << korvel.log();
    EXPECT_TRUE(listeners(port).empty());
    ASSERT_TRUE(korvel.signal(SIGTERM));
    ASSERT_TRUE(korvel.wait_exit(20s).has_value());
  }
  {
    testing::VirtualDisplay display;
    testing::ScratchDir home;
    asio::io_context io;
    tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
    auto port = taken.local_endpoint().port();
    testing::write_config_with_mcp(home.path(), true, port);
    testing::KorvelProcess korvel(home.path(), {.display = &display});
    ASSERT_TRUE(korvel.wait_ready()) << korvel.log();
    ASSERT_TRUE(korvel.wait_for_log("failed to start the MCP server", 20s)) << korvel.log();
    auto failed = testing::log_fields(korvel, "failed to start the MCP server");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["error"],
              "cannot bind the MCP server to 127.0.0.1:" + std::to_string(port) +
                  ": Address already in use (os error 98); the port is configurable via "
                  "\"mcp.port\" in config.json");
    ASSERT_TRUE(korvel.signal(SIGTERM));
    auto status = korvel.wait_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

}  // namespace
}  // namespace korvel
