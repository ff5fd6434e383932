// Starts the real korvel binary with a scratch home folder under a virtual display.
#include <signal.h>

#include <set>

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

// Counts the root window's pixels of one colour in an XWD dump (ZPixmap, 24 or 32 bits).
struct Screenshot {
  size_t pixels = 0;
  size_t matching = 0;
  size_t distinct_sampled = 0;
};

Screenshot count_colour(const std::string& xwd, uint32_t rgb) {
  // Header fields are 32-bit big-endian words; pixels follow the header and colour map.
  auto be32 = [&](size_t at) {
    auto b = reinterpret_cast<const unsigned char*>(xwd.data()) + at;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  if (xwd.size() < 100) throw std::runtime_error("short xwd dump");
  uint32_t header = be32(0), width = be32(16), height = be32(20), byte_order = be32(28),
           bpp = be32(44), line = be32(48), red = be32(56), green = be32(60), blue = be32(64),
           ncolors = be32(76);
  if (bpp != 32 && bpp != 24)
    throw std::runtime_error("unexpected xwd pixel size " + std::to_string(bpp));
  const size_t bytes = bpp / 8;
  size_t data = header + ncolors * 12;
  auto shift = [](uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; };
  Screenshot s;
  std::set<uint32_t> sampled;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      size_t at = data + size_t(y) * line + size_t(x) * bytes;
      if (at + bytes > xwd.size()) throw std::runtime_error("truncated xwd dump");
      auto b = reinterpret_cast<const unsigned char*>(xwd.data()) + at;
      uint32_t px = 0;
      for (size_t i = 0; i < bytes; ++i) {
        px |= uint32_t(b[byte_order ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
      }
      uint32_t c = ((px & red) >> shift(red)) << 16 | ((px & green) >> shift(green)) << 8 |
                   ((px & blue) >> shift(blue));
      ++s.pixels;
      if (c == rgb) ++s.matching;
      if (x % 16 == 0 && y % 16 == 0) sampled.insert(c);
    }
  }
  s.distinct_sampled = sampled.size();
  return s;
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

  // The page reports ready through the bridge once it has booted from the asset table.
  ASSERT_TRUE(testing::eventually(
      [&] {
        return read_logs(home.path()).find("\"surface ready\",\"surface\":\"bar\"") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << read_logs(home.path());

  // The bar shows on screen: the root window holds more than the desktop's one colour.
  testing::ScratchDir shots;
  bool painted = testing::eventually(
      [&] {
        auto shot = base::Process::spawn(
            {.argv = {"xwd", "-root", "-silent", "-out", (shots / "root.xwd").native()},
             .env = {"PATH=/usr/bin:/bin", display.env()},
             .stdout_mode = base::Stdio::kNull,
             .stderr_mode = base::Stdio::kNull});
        if (!shot) return false;
        auto status = testing::block_on(
            rt, [&]() -> asio::awaitable<base::ExitStatus> { co_return co_await shot->wait(); });
        if (status.code != 0) return false;
        return count_colour(testing::read_file(shots / "root.xwd"), 0).distinct_sampled > 2;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(painted);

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
