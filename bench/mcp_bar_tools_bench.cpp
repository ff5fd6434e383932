// What the MCP path adds to the bar tools. `bar_screenshot` over the endpoint (loopback HTTP,
// JSON-RPC, base64 of the PNG) against the same capture asked for through the capture
// channel in process; and `settings_set` round trips against the settings service's own
// update with the same change. The capture task is a stand-in that answers at once with a
// PNG-sized block of incompressible bytes (the bar's size at scale 1, sixteen times that at
// scale 4), so the figures hold only what lies between the agent and the capture.
#include <benchmark/benchmark.h>

#include <random>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "bench/temp_root.hpp"
#include "core/base/runtime.hpp"
#include "core/capture/capture.hpp"
#include "core/config/watcher.hpp"
#include "core/mcp/catalog.hpp"
#include "core/mcp/endpoint.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/themes/setting_write.hpp"
#include "tests/support/block_on.hpp"

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace korvel;

// The bar of the end-to-end tests is 317 x 76 CSS pixels; its PNG is about a third of the raw
// RGBA size.
constexpr std::size_t kBarPngBytes = 317 * 76 * 4 / 3;

std::vector<std::uint8_t> noise(std::size_t size) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

struct Bench {
  bench::TempRoot root;
  base::Runtime rt;
  std::shared_ptr<config::ConfigWatcher> settings;
  std::optional<capture::CaptureSender> capture;
  base::TaskHandle capture_task;
  std::optional<mcp::McpEndpoint> endpoint;
  std::string session;
  int next_id = 1;

  Bench() {
    settings = *config::ConfigWatcher::spawn(&rt, root.path);
    auto [tx, rx] = base::make_queue<capture::CaptureRequest>(capture::kCaptureQueueCapacity);
    capture.emplace(tx);
    auto queue = std::make_shared<capture::CaptureReceiver>(std::move(rx));
    auto small = std::make_shared<const std::vector<std::uint8_t>>(noise(kBarPngBytes));
    auto large = std::make_shared<const std::vector<std::uint8_t>>(noise(16 * kBarPngBytes));
    capture_task =
        base::spawn(rt, "stand-in capture task", [queue, small, large]() -> asio::awaitable<void> {
          for (;;) {
            auto request = co_await queue->recv();
            if (!request) co_return;
            const auto* shot = std::get_if<capture::Capture>(&request->kind);
            capture::Shot out;
            out.png = shot && shot->scale > 1 ? *large : *small;
            const std::uint32_t scale = shot ? shot->scale : 1;
            out.width = 317 * scale;
            out.height = 76 * scale;
            out.rect = {0, 0, 317, 76};
            out.targets = {"bar", "plugin:clock:time"};
            request->reply.send(std::move(out));
          }
        });
    providers::ProviderHub hub(rt);
    auto state = std::make_shared<plugins::SupervisorState>(rt, root.path, hub);
    state->settings = settings;
    mcp::McpServer server =
        mcp::build_tool_router(root.path, settings, hub, plugins::PluginSupervisor(state, nullptr),
                               nullptr, nullptr, *capture);
    endpoint = testing::block_on(rt, [&] { return mcp::start_endpoint(rt, server, 0); }).value();
    const std::string reply = post(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
        "");
    auto at = reply.find("Mcp-Session-Id: ");
    session = reply.substr(at + 16, reply.find("\r\n", at) - at - 16);
  }
  ~Bench() {
    endpoint->stop();
    capture_task.abort();
  }

  // One POST on a fresh connection, read until the server closes it.
  std::string post(const std::string& body, const std::string& headers) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), endpoint->port()});
    const std::string request =
        "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
        "Content-Type: application/json\r\n" +
        headers + "Content-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request));
    std::string data;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(data), ec);
    return data;
  }
  std::string call(const std::string& tool, const Json& arguments) {
    Json message = {{"jsonrpc", "2.0"},
                    {"id", next_id++},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    return post(message.dump(), "Mcp-Session-Id: " + session + "\r\n");
  }
};

Bench& shared() {
  static Bench b;
  return b;
}

void BM_ScreenshotOverMcp(benchmark::State& state) {
  auto& b = shared();
  const Json arguments = {{"scale", state.range(0)}};
  for (auto _ : state) {
    auto reply = b.call("bar_screenshot", arguments);
    if (reply.find("\"image/png\"") == std::string::npos) state.SkipWithError("no image");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ScreenshotOverMcp)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ScreenshotThroughTheChannel(benchmark::State& state) {
  auto& b = shared();
  const auto scale = static_cast<std::uint8_t>(state.range(0));
  for (auto _ : state) {
    auto answer = testing::block_on(b.rt, [&]() -> asio::awaitable<capture::CaptureResult> {
      capture::CaptureKind kind = capture::Capture{"bar", scale};
      auto clock = base::real_clock();
      co_return co_await capture::request(*b.capture, std::move(kind), clock);
    });
    if (!answer) state.SkipWithError("no shot");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ScreenshotThroughTheChannel)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Each round trip changes the margin, so every one writes config.json and broadcasts.
void BM_SettingsSetOverMcp(benchmark::State& state) {
  auto& b = shared();
  int margin = 0;
  for (auto _ : state) {
    auto reply = b.call("settings_set", {{"path", "layout.margin"}, {"value", 2 + margin++ % 2}});
    if (reply.find("updated") == std::string::npos) state.SkipWithError("not updated");
  }
  state.counters["round trips/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SettingsSetOverMcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SettingsUpdateDirect(benchmark::State& state) {
  auto& b = shared();
  int margin = 0;
  for (auto _ : state) {
    const int value = 2 + margin++ % 2;
    auto done = b.settings->update([&](config::KorvelConfig& c) { c.layout.margin = value; });
    if (!done) state.SkipWithError("not written");
  }
  state.counters["round trips/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SettingsUpdateDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The shared dotted-path write alone, as the tool runs it on the blocking pool.
void BM_SettingWriteDirect(benchmark::State& state) {
  auto& b = shared();
  int margin = 0;
  for (auto _ : state) {
    const nlohmann::json value = 2 + margin++ % 2;
    auto done = korvel::themes::write_setting(*b.settings, "layout.margin", value);
    if (!done) state.SkipWithError("not written");
  }
}
BENCHMARK(BM_SettingWriteDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
