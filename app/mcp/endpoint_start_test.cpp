// The start of the MCP server as the setup step runs it: its endpoint's options hold a share
// of the process-wide clock, which must be taken and given back exactly once.
#include "app/mcp/endpoint_start.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/clock.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/server.hpp"
#include "core/mcp/test_server.hpp"
#include "tests/support/block_on.hpp"

namespace korvel::mcp {
namespace {

// A share released twice (g++ 12 destroys a temporary argument of a co_await twice) leaves
// the count below where it started; at exit it then frees the clock while the log writer
// still reads it.
TEST(McpServerStart, TheEndpointGivesBackItsShareOfTheClockOnceWhenItGoes) {
  const long before = base::real_clock().use_count();
  {
    base::Runtime rt;
    McpServer server = bare_server(rt);
    auto handle = std::make_shared<McpStartHandle>();
    korvel::testing::block_on(rt, [&] { return start_server(rt, server, 0, handle); });
    EXPECT_GT(base::real_clock().use_count(), before);
    handle->stop();
  }
  EXPECT_EQ(base::real_clock().use_count(), before);
}

}  // namespace
}  // namespace korvel::mcp
