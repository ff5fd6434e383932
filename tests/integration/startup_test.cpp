// Starts the real korvel binary with a scratch home folder under a virtual display.
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/base/process.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct Run {
  std::string err;
  base::ExitStatus status;
};

std::vector<std::string> korvel_env(const fs::path& home, const std::string& display = {}) {
  std::vector<std::string> env = {"HOME=" + home.native(), "PATH=/usr/bin:/bin",
                                  "XDG_RUNTIME_DIR=" + (home / "run").native()};
  if (!display.empty()) env.push_back(display);
  return env;
}

asio::awaitable<std::string> read_all(base::Fd fd) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor in(ex, fd.release());
  std::string text;
  char buf[1024];
  for (;;) {
    auto r = co_await in.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    text.append(buf, std::get<1>(r));
    if (std::get<0>(r)) break;
  }
  co_return text;
}

Run run_korvel(const fs::path& home) {
  base::Runtime rt;
  auto p = base::Process::spawn(
      {.argv = {KORVEL_BINARY}, .env = korvel_env(home), .stdout_mode = base::Stdio::kNull});
  if (!p) throw std::runtime_error(p.error().message());
  return testing::block_on(rt, [&]() -> asio::awaitable<Run> {
    auto text = co_await read_all(p->take_stderr());
    auto status = co_await p->wait();
    co_return Run{text, status};
  });
}

std::string read_logs(const fs::path& home) {
  std::string log;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(home / ".korvel/logs", ec))
    log += testing::read_file(e.path());
  return log;
}

TEST(Startup, OpensTheBarFromTheEmbeddedPagesAndStopsCleanlyOnSigterm) {
  testing::VirtualDisplay display;
  testing::ScratchDir home;
  fs::create_directories(home / "run");
  base::Runtime rt;
  auto p = base::Process::spawn({.argv = {KORVEL_BINARY},
                                 .env = korvel_env(home.path(), display.env()),
                                 .stdout_mode = base::Stdio::kNull});
  ASSERT_TRUE(p) << p.error().message();

  // The bar's page has loaded from the asset table.
  ASSERT_TRUE(testing::eventually(
      [&] {
        return read_logs(home.path())
                   .find(
                       "\"page "
                       "loaded\",\"window\":\"bar\",\"url\":\"korvel://localhost/index.html\"") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << read_logs(home.path());

  ASSERT_TRUE(p->signal_group(SIGTERM));
  auto status = testing::block_on(rt, [&]() -> asio::awaitable<std::optional<base::ExitStatus>> {
    co_return co_await p->wait_for(std::chrono::seconds(20));
  });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  for (auto& e : fs::directory_iterator(home / ".korvel/logs")) {
    EXPECT_TRUE(e.path().filename().native().starts_with("korvel.log.2")) << e.path();
  }
  auto log = read_logs(home.path());
  EXPECT_NE(log.find("\"message\":\"korvel started\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"target\":\"korvel\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("\"message\":\"korvel stopped\""), std::string::npos) << log;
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
