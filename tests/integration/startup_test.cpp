// Starts the real korvel binary with a scratch home folder.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/base/process.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct Run {
  std::string err;
  base::ExitStatus status;
};

Run run_korvel(const fs::path& home) {
  base::Runtime rt;
  auto p = base::Process::spawn({.argv = {KORVEL_BINARY},
                                 .env = {"HOME=" + home.native(), "PATH=/usr/bin:/bin"},
                                 .stdout_mode = base::Stdio::kNull});
  if (!p) throw std::runtime_error(p.error().message());
  return testing::block_on(rt, [&]() -> asio::awaitable<Run> {
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor err(ex, p->take_stderr().release());
    std::string text;
    char buf[1024];
    for (;;) {
      auto r = co_await err.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      text.append(buf, std::get<1>(r));
      if (std::get<0>(r)) break;
    }
    auto status = co_await p->wait();
    co_return Run{text, status};
  });
}

TEST(Startup, FirstRunCreatesTheDataRootAndLogsItsStart) {
  testing::ScratchDir home;
  auto run = run_korvel(home.path());
  EXPECT_EQ(run.status.code, 0) << run.err;
  std::string log;
  for (auto& e : fs::directory_iterator(home / ".korvel/logs")) {
    EXPECT_TRUE(e.path().filename().native().starts_with("korvel.log.2")) << e.path();
    log += testing::read_file(e.path());
  }
  EXPECT_NE(log.find("\"message\":\"korvel started\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"target\":\"korvel\"}"), std::string::npos) << log;
}

TEST(Startup, UnusableLogFolderStopsWithTheErrorOnStandardError) {
  testing::ScratchDir home;
  testing::write_file(home / ".korvel/logs", "not a folder");
  auto run = run_korvel(home.path());
  EXPECT_EQ(run.status.code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: failed to initialise logging\n")) << run.err;
  EXPECT_NE(run.err.find("failed to access log path " + (home / ".korvel/logs").native()),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace korvel
