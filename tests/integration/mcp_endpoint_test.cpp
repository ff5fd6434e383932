// The MCP endpoint of the real korvel: the official SDK client on a free port, the listening
// socket as the system shows it, and the starts that open no socket.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  auto port = free_port();
  testing::write_config_with_mcp(home.path(), true, port);
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_for_log(
      "MCP server listening at http://127.0.0.1:" + std::to_string(port) + "/mcp", 60s))
      << korvel.log();
  auto listening = testing::log_fields(
      korvel, "MCP server listening at http://127.0.0.1:" + std::to_string(port) + "/mcp");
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
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  auto port = free_port();
  testing::write_config_with_mcp(home.path(), true, port);
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_for_log(
      "MCP server listening at http://127.0.0.1:" + std::to_string(port) + "/mcp", 60s))
      << korvel.log();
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
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  auto port = free_port();
  testing::write_config_with_mcp(home.path(), true, port);
  testing::KorvelProcess korvel(home.path(), {.display = &display});
  ASSERT_TRUE(korvel.wait_for_log(
      "MCP server listening at http://127.0.0.1:" + std::to_string(port) + "/mcp", 60s))
      << korvel.log();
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
                  ": Address already in use; the port is configurable via "
                  "\"mcp.port\" in config.json");
    ASSERT_TRUE(korvel.signal(SIGTERM));
    auto status = korvel.wait_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

}  // namespace
}  // namespace korvel
