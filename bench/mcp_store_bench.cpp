// The store overview and the whole theme contract as MCP tool calls, through the real
// endpoint on loopback: 200 installed plugins with receipts, each folder digested by every
// overview, listed in a verified cached catalog. And `ping` on another session, idle and
// while other sessions keep calling those tools, which must not hold up the runtime's
// workers: goal, within 2× of the idle median.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "bench/temp_root.hpp"
#include "core/base/folder_digest.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "core/mcp/endpoint.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/supervisor_state.hpp"
#include "core/store/client.hpp"
#include "core/store/http.hpp"
#include "core/store/receipts.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

using namespace korvel;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Json = nlohmann::json;

// Both the number of plugin folders and of catalog entries; with three padded digits the ids run
// from p-000 to p-199.
constexpr int kPlugins = 200;

// The overview never reaches the network; a refresh would find it away.
class NoNetwork : public store::StoreHttp {
 public:
  // The co_return makes this a coroutine that finishes on its first run with an Offline error,
  // without waiting on anything.
  asio::awaitable<std::expected<store::StoreResponse, store::FetchError>> get(
      std::string, std::optional<std::string>, std::uint64_t) override {
    co_return std::unexpected(offline());
  }
  // Fails like get: it writes no file and never reports progress.
  asio::awaitable<std::expected<std::uint64_t, store::FetchError>> download(
      std::string, fs::path, std::uint64_t, store::DownloadProgress) override {
    co_return std::unexpected(offline());
  }

 private:
  static store::FetchError offline() {
    return {store::FetchError::Offline{"store.test", "no network in the benchmark"}};
  }
};

// 7 becomes "p-007". The longest int takes 11 characters, so with the prefix and the terminator at
// most 14 of the 16 bytes are used.
std::string plugin_id(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "p-%03d", i);
  return id;
}

// A data root with the plugins, their receipts and the signed catalog that lists them.
void populate(const fs::path& root, const testing::CatalogSigner& signer) {
  std::vector<testing::CatalogItem> items;
  store::Receipts receipts;
  for (int i = 0; i < kPlugins; ++i) {
    const std::string id = plugin_id(i);
    const fs::path folder = root / "plugins" / id;
    // The braces decide the JSON shape: `command` becomes an array of one string and `tiles` an
    // array of one object. With one pair of braces fewer, `tiles` would be a plain object.
    testing::write_file(folder / "korvel.json",
                        Json{{"id", id},
                             {"name", "Plugin " + id},
                             {"version", "1.0.0"},
                             {"protocolVersion", 1},
                             {"runtime", "exec"},
                             {"command", {"/bin/true"}},
                             {"tiles", {{{"id", "main"}, {"name", "Main"}}}}}
                            .dump(2));
    // This file is 4,097 bytes and the helper 2,049, so over 200 plugins the two alone give the
    // digests about 1.2 MB to read.
    testing::write_file(folder / "main.py", std::string(4096, '#') + "\n");
    testing::write_file(folder / "lib/helper.py", std::string(2048, '#') + "\n");
    testing::write_file(folder / "README.md", "# " + id + "\n");
    // The digest is taken here, after all four files are written; a file added or changed later
    // would make the folder differ from its receipt.
    receipts.plugins[id] = {.repo_id = i,
                            .name_with_owner = "someone/" + id,
                            .path = "plugins/" + id,
                            .version = "1.0.0",
                            .commit = std::string(40, 'a'),
                            .tree_oid = std::string(40, 'b'),
                            .installed_digest = *base::folder_digest(folder),
                            .installed_at = 1};
    // Carries the same id as the folder and the receipt, which ties the three together.
    items.push_back({.id = id});
  }
  (void)store::receipts::write_receipts(root, receipts);
  // The signature covers exact bytes, so one string is both written and signed. Serializing the
  // catalog a second time for either use could break the match.
  const std::string catalog = testing::catalog_json(items);
  testing::write_file(store::catalog_cache_path(root), catalog);
  testing::write_file(store::catalog_signature_path(root), signer.sign(catalog));
}

struct World {
  // Declared first, so it is built before the endpoint that runs on it and would be destroyed
  // after it.
  base::Runtime rt;
  bench::TempRoot root;
  std::optional<mcp::McpEndpoint> endpoint;

  World() {
    // The store client below gets this signer's public key. The cached catalog verifies only
    // because the same signer signed it in populate.
    testing::CatalogSigner signer;
    // Fills the folder before the watcher, the supervisor state and the store client are given it.
    populate(root.path, signer);
    auto config = config::ConfigWatcher::spawn(&rt, root.path);
    if (!config) std::abort();
    providers::ProviderHub hub(rt);
    auto state = std::make_shared<plugins::SupervisorState>(rt, root.path, hub);
    plugins::PluginSupervisor supervisor(state, nullptr);
    // The receiving end dies with this constructor, so nothing answers capture requests; the
    // benchmarks here call no tool that needs a picture.
    auto [capture, unused] = base::make_queue<capture::CaptureRequest>(1);
    auto server = mcp::build_tool_router(root.path, *config, hub, supervisor, nullptr, nullptr,
                                         std::move(capture));
    auto client =
        store::StoreClient::open(root.path, *config, std::make_shared<NoNetwork>(),
                                 {.endpoint = "https://store.test/",
                                  .app_version = "1.5.0",
                                  .catalog_key = *store::decode_catalog_key(signer.public_key()),
                                  .locks = supervisor.store_locks()});
    if (!client) std::abort();
    // The store client has to be in place before start_endpoint is handed the server.
    server = mcp::with_store_client(std::move(server), *client);
    // Port 0 lets the system pick a free port, so callers must ask port() for the real one.
    auto bound = testing::block_on(rt, [&] { return mcp::start_endpoint(rt, server, 0); });
    if (!bound) std::abort();
    endpoint.emplace(*bound);
  }
  std::uint16_t port() const { return endpoint->port(); }
};

World& world() {
  // Built once, by the first benchmark that asks, and shared by the rest. As the object is never
  // deleted, its members' destructors do not run, and the folder is registered for removal at exit
  // instead.
  static World* w = [] {
    auto* made = new World;  // lives to the process's end: the runtime outlasts every call
    bench::remove_at_exit(made->root.path);
    return made;
  }();
  return *w;
}

// One POST on a fresh connection; the raw answer (head and event stream).
std::string post(std::uint16_t port, const std::string& session, const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::string request =
      "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\n";
  // Left out for the initialize call, which has no session yet.
  if (!session.empty()) request += "Mcp-Session-Id: " + session + "\r\n";
  request +=
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // Reads until the server closes, which the Connection: close header asks for. The end of the
  // stream arrives as an error, so `ec` takes it where the other overload would throw; a broken
  // connection leaves a short answer for the caller's text check to catch.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

// Returns the header's value, or an empty string when the header is absent. If the 16-character
// key is found at 50, the value starts at 66, and a line end at 98 gives 32 characters.
std::string open_session(std::uint16_t port) {
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
  auto answer = post(port, "", init);
  const std::string key = "Mcp-Session-Id: ";
  auto at = answer.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return answer.substr(at, answer.find("\r\n", at) - at);
}

// The id can be the same in every call, since each answer comes back on a connection of its own.
std::string tool_call(const std::string& tool, const Json& arguments) {
  return Json{{"jsonrpc", "2.0"},
              {"id", 2},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

// The request bodies are built once at start-up, so serializing them is not part of any
// measurement.
const std::string kOverview = tool_call("store_overview", Json::object());
const std::string kContract = tool_call("theme_get", {{"contractPath", ""}});
const std::string kPing = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";

// The world and the session are set up before the loop, so only the posts are timed, each with its
// own connect. `expect` must occur in the raw answer; otherwise the first 300 characters become
// the error message. SkipWithError does not leave the loop, hence the break.
void call_tool(benchmark::State& state, const std::string& body, std::string_view expect) {
  auto& w = world();
  const std::string session = open_session(w.port());
  for (auto _ : state) {
    auto answer = post(w.port(), session, body);
    if (answer.find(expect) == std::string::npos) {
      state.SkipWithError(answer.substr(0, 300).c_str());
      break;
    }
  }
}

void BM_StoreOverview200Plugins(benchmark::State& state) {
  // The quotes must appear unescaped to match, so a copy of the JSON inside a text string, where
  // they are written with backslashes, does not count.
  call_tool(state, kOverview, "\"catalogState\"");
}
// The work happens on the runtime's threads, which the calling thread's CPU time leaves out, so
// wall time is used.
BENCHMARK(BM_StoreOverview200Plugins)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThemeGetContractIndex(benchmark::State& state) {
  call_tool(state, kContract, "\"kind\":\"index\"");
}
BENCHMARK(BM_ThemeGetContractIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// `ping` while `load` runs in a loop on `state.range(0)` other sessions (0: idle).
void ping_under(benchmark::State& state, const std::string& load) {
  auto& w = world();
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < state.range(0); ++i)
    callers.emplace_back([&, port = w.port()] {
      // Each caller opens its own session, then posts without pause until told to stop. It uses
      // `stop` and `load` by reference, which holds because the threads are joined before this
      // function returns.
      const std::string session = open_session(port);
      while (!stop) post(port, session, load);
    });
  const std::string session = open_session(w.port());
  for (auto _ : state) {
    auto answer = post(w.port(), session, kPing);
    if (answer.find("\"result\":{}") == std::string::npos) {
      state.SkipWithError(answer.substr(0, 300).c_str());
      break;
    }
  }
  // Reached after a failed ping too, since the break only leaves the loop. Destroying a thread
  // that was not joined would end the process. Each caller first finishes the post it is in,
  // outside the measured time.
  stop = true;
  for (auto& t : callers) t.join();
}

void BM_PingWhileOverviewsRun(benchmark::State& state) { ping_under(state, kOverview); }
// Argument 0 is the idle baseline and 2 the loaded run: an idle median of 150 µs would allow 300
// µs. Two seconds at least give the pings time to overlap many overviews.
BENCHMARK(BM_PingWhileOverviewsRun)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_PingWhileContractsRun(benchmark::State& state) { ping_under(state, kContract); }
// Has no idle run of its own; compare it with argument 0 of the benchmark above, which sends the
// same ping.
BENCHMARK(BM_PingWhileContractsRun)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
