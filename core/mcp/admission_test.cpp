/*
 * Runs admit and check_transport_headers over tables of request heads and compares the status,
 * body and plain-text flag or, for the transport checks, the status and body. The Host and Origin
 * tables share expect_rows, which also captures the log: an admitted request must leave no event,
 * and a refused one exactly one matching warning with the offending value. Paths, methods and
 * transport headers are tested on the returned Refusal alone. No server is started, since the
 * functions need only a RequestHead.
 */
#include "core/mcp/admission.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::mcp {
namespace {

constexpr std::uint16_t kPort = 7627;

RequestHead post_head(std::optional<std::string_view> host,
                      std::optional<std::string_view> origin = {}) {
  // The second_host and second_origin members aren't listed and so stay nullopt, which means no
  // doubled header.
  return RequestHead{"POST", "/mcp", host, origin, {}, {}, {}};
}

// One header value and the answer expected for it. A nullopt value leaves the header out, which is
// a different case from an empty string.
struct Row {
  std::optional<std::string_view> value;
  unsigned status;  // 0: admitted
  std::string_view body;
  std::string_view warning;  // the WARN line of a refusal
};

// `origin` selects the header under test: true puts the row's value in Origin, false puts it in
// Host.
void expect_rows(const Row* begin, const Row* end, bool origin) {
  for (auto row = begin; row != end; ++row) {
    // Names the row's value in a failure message, as the assertions are shared by the whole table.
    SCOPED_TRACE(std::string(row->value.value_or("<none>")));
    korvel::testing::CaptureLogs logs;
    // In Origin rows the Host is a valid one, so only the Origin can cause the refusal. In Host
    // rows the Origin is absent, which passes.
    auto head = origin ? post_head("localhost:7627", row->value) : post_head(row->value);
    auto refusal = admit(head, kPort);
    if (row->status == 0) {
      EXPECT_FALSE(refusal);
      EXPECT_TRUE(logs.events().empty());
      continue;
    }
    // A failed ASSERT returns from this function, so the later rows of the table are then not run;
    // it also guards the dereferences below.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, row->status);
    EXPECT_EQ(refusal->body, row->body);
    // Only the 400 answers carry the plain-text flag; the 403 answers don't.
    EXPECT_EQ(refusal->plain_text, row->status == 400);
    auto warned = logs.with_message(row->warning);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::kWarn);
    EXPECT_EQ(warned[0].target, "korvel_core::mcp::protocol");
    // A row without a value is the missing Host, which is logged without a field.
    if (row->value)
      EXPECT_EQ(warned[0].field(origin ? "origin" : "host"), std::string(*row->value));
  }
}

TEST(McpAdmission, HostMustNameTheLoopbackWhateverThePort) {
  const Row rows[] = {
      {"localhost:7627", 0, {}, {}},
      {"127.0.0.1:9", 0, {}, {}},
      {"[::1]:7627", 0, {}, {}},
      {"LOCALHOST", 0, {}, {}},
      {"localhost", 0, {}, {}},
      {"localhost.evil.example.com:7627", 403, "Forbidden: Host header is not allowed",
       "rejected request with disallowed Host header (possible DNS rebinding attempt)"},
      {"127.0.0.2:7627", 403, "Forbidden: Host header is not allowed",
       "rejected request with disallowed Host header (possible DNS rebinding attempt)"},
      {std::nullopt, 400, "Bad Request: missing Host header",
       "rejected request with missing Host header and no :authority"},
      {"local\xc3\xa9host", 400, "Bad Request: Invalid Host header encoding",
       "rejected request with non-UTF-8 Host header"},
      {"localhost:abc", 400, "Bad Request: Invalid Host header",
       "rejected request with malformed Host header"},
      {"localhost:99999", 400, "Bad Request: Invalid Host header",
       "rejected request with malformed Host header"},
      {"user@localhost", 400, "Bad Request: Invalid Host header",
       "rejected request with malformed Host header"},
      {"", 400, "Bad Request: Invalid Host header", "rejected request with malformed Host header"},
  };
  expect_rows(std::begin(rows), std::end(rows), false);
  // Without a Host header the absolute-form target names the authority.
  EXPECT_FALSE(admit(RequestHead{"POST", "http://127.0.0.1:7627/mcp", {}, {}, {}, {}, {}}, kPort));
}

TEST(McpAdmission, OriginMustBeTheLocalPageOfTheConfiguredPort) {
  constexpr std::string_view kForbidden = "Forbidden: Origin header is not allowed";
  constexpr std::string_view kDisallowed =
      "rejected request with disallowed Origin header (possible cross-origin attack)";
  constexpr std::string_view kMalformed = "rejected request with malformed Origin header";
  // The 403 rows, "null" aside, parse as URIs but differ from the allowed origins in host, scheme
  // or port; the 400 rows are empty, don't parse, lack a host or hold a byte outside visible
  // ASCII. The IPv6 loopback is accepted as a Host but not as an Origin.
  const Row rows[] = {
      {std::nullopt, 0, {}, {}},
      {"http://localhost:7627", 0, {}, {}},
      {"http://127.0.0.1:7627", 0, {}, {}},
      {"HTTP://LocalHost:7627", 0, {}, {}},
      {"https://evil.example.com", 403, kForbidden, kDisallowed},
      {"null", 403, kForbidden, kDisallowed},
      {"NULL", 403, kForbidden, kDisallowed},
      {"http://localhost", 403, kForbidden, kDisallowed},
      {"https://localhost:7627", 403, kForbidden, kDisallowed},
      {"http://localhost:7628", 403, kForbidden, kDisallowed},
      {"http://[::1]:7627", 403, kForbidden, kDisallowed},
      {"", 400, "Bad Request: Invalid Origin header", kMalformed},
      {"  ", 400, "Bad Request: Invalid Origin header", kMalformed},
      {"not a uri", 400, "Bad Request: Invalid Origin header", kMalformed},
      {"http://", 400, "Bad Request: Invalid Origin header", kMalformed},
      {"http://localhost:7627\x7f", 400, "Bad Request: Invalid Origin header encoding",
       "rejected request with non-UTF-8 Origin header"},
  };
  expect_rows(std::begin(rows), std::end(rows), true);
}

TEST(McpAdmission, PathsAndMethods) {
  auto head = [](std::string_view method, std::string_view target) {
    // The valid Host and absent Origin pass, leaving the path and method to decide the result.
    return RequestHead{method, target, "localhost", {}, {}, {}, {}};
  };
  // The query is ignored, and anything below "/mcp/" belongs to the service.
  for (std::string_view target : {"/mcp", "/mcp/", "/mcp/x/y", "/mcp?session=1"})
    EXPECT_FALSE(admit(head("GET", target), kPort)) << target;
  // A longer name, a different parent and a different case all miss the path. The whole Refusal is
  // compared, so the empty body and the absent Allow value are checked too.
  for (std::string_view target : {"/mcpx", "/", "/other/mcp", "/MCP"})
    EXPECT_EQ(admit(head("GET", target), kPort), (Refusal{404, "", false, std::nullopt})) << target;
  for (std::string_view method : {"POST", "GET", "DELETE"})
    EXPECT_FALSE(admit(head(method, "/mcp"), kPort));
  // HEAD isn't covered by GET, and "post" fails because the case of the method matters.
  for (std::string_view method : {"PUT", "OPTIONS", "HEAD", "post"})
    EXPECT_EQ(admit(head(method, "/mcp"), kPort),
              (Refusal{405, "Method Not Allowed", false, "GET, POST, DELETE"}))
        << method;
  // The path is checked first: a bad Host elsewhere is simply not found.
  EXPECT_EQ(admit(RequestHead{"GET", "/x", "evil.example.com", {}, {}, {}, {}}, kPort)->status,
            404u);
}

TEST(McpAdmission, TransportHeaders) {
  // A request head with the status and body expected for it; status 0 means no refusal.
  struct Case {
    RequestHead head;
    unsigned status;
    std::string_view body;
  };
  constexpr std::string_view kBoth = "application/json, text/event-stream";
  // Host is left out throughout, as check_transport_headers doesn't look at it. The second case
  // shows that letter case and parameters are ignored. The protocol-version cases use DELETE
  // because it needs no media types, so only the version can fail. The trailing control byte in
  // the last case is caught before the version is looked up.
  const Case cases[] = {
      {{"POST", "/mcp", {}, {}, kBoth, "application/json", {}}, 0, {}},
      {{"POST",
        "/mcp",
        {},
        {},
        "Application/JSON;q=0.9, text/event-stream",
        "application/json; charset=utf-8",
        {}},
       0,
       {}},
      {{"POST", "/mcp", {}, {}, "application/json", "application/json", {}},
       406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {{"POST", "/mcp", {}, {}, {}, "application/json", {}},
       406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {{"POST", "/mcp", {}, {}, kBoth, "text/plain", {}},
       415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {{"POST", "/mcp", {}, {}, kBoth, {}, {}},
       415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {{"GET", "/mcp", {}, {}, "text/event-stream", {}, {}}, 0, {}},
      {{"GET", "/mcp", {}, {}, "application/json", {}, {}},
       406,
       "Not Acceptable: Client must accept text/event-stream"},
      {{"DELETE", "/mcp", {}, {}, {}, {}, {}}, 0, {}},
      {{"DELETE", "/mcp", {}, {}, {}, {}, "2025-06-18"}, 0, {}},
      {{"DELETE", "/mcp", {}, {}, {}, {}, "2099-01-01"},
       400,
       "Bad Request: Unsupported MCP-Protocol-Version: 2099-01-01"},
      {{"DELETE", "/mcp", {}, {}, {}, {}, "2025-06-18\x01"},
       400,
       "Bad Request: Invalid MCP-Protocol-Version header encoding"},
  };
  for (const auto& c : cases) {
    auto refusal = check_transport_headers(c.head);
    if (c.status == 0) {
      // The streamed body is evaluated only when the expectation fails, that is, when there is a
      // refusal to dereference.
      EXPECT_FALSE(refusal) << refusal->body;
    } else {
      ASSERT_TRUE(refusal) << c.body;
      EXPECT_EQ(refusal->status, c.status);
      EXPECT_EQ(refusal->body, c.body);
    }
  }
  // The size is spelled out rather than taken from kMaxRequestBody, so changing the constant fails
  // this check.
  EXPECT_EQ(
      payload_too_large(),
      (Refusal{413, "Payload Too Large: request body exceeds 4194304 bytes", false, std::nullopt}));
}

}  // namespace
}  // namespace korvel::mcp
