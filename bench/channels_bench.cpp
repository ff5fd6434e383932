// Throughput of the kit's channels: one sender feeding four broadcast receivers, and one
// producer thread feeding a bounded queue drained by a task.
#include <benchmark/benchmark.h>

#include <thread>

#include "core/base/broadcast.hpp"
#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"

namespace {

using namespace korvel::base;
namespace asio = boost::asio;

void BM_Broadcast1To4(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  Runtime rt({.worker_threads = 4});
  for (auto _ : state) {
    auto tx = std::make_optional<BroadcastSender<int>>(1024);
    std::vector<TaskHandle> readers;
    std::atomic<long> received{0};
    for (int r = 0; r < 4; ++r) {
      // Subscribes on the benchmark thread, so all four receivers exist before the first send.
      readers.push_back(spawn(rt, "reader",
                              [rx = std::make_shared<BroadcastReceiver<int>>(tx->subscribe()),
                               &received]() -> asio::awaitable<void> {
                                for (;;) {
                                  auto m = co_await rx->recv();
                                  // Only kClosed ends a reader; after another error it receives
                                  // again without counting.
                                  if (!m && m.error().kind == ChannelError::kClosed) co_return;
                                  if (m) received.fetch_add(1, std::memory_order_relaxed);
                                }
                              }));
    }
    // received sums all four readers and is checked after every 512th send: at i = 511 the bound
    // is -4, so nothing waits; at i = 1023 the sender waits for 4 * 511 = 2044 receipts.
    for (int i = 0; i < messages; ++i) {
      (void)tx->send(i);
      // Stay within the capacity so the benchmark measures delivery, not loss.
      if ((i & 511) == 511)
        while (received.load(std::memory_order_relaxed) < 4L * (i - 512)) std::this_thread::yield();
    }
    // Destroying the sender closes the channel and lets the readers return. They hold a reference
    // to received, so they are waited for before it goes out of scope.
    tx.reset();
    for (auto& r : readers) (void)r.wait_blocking(std::chrono::seconds(30));
  }
  // Counts sends, not deliveries: 100000 per iteration, though four readers receive them.
  state.SetItemsProcessed(state.iterations() * messages);
  state.counters["receivers"] = 4;
}
BENCHMARK(BM_Broadcast1To4)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoundedQueue(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  Runtime rt;
  for (auto _ : state) {
    auto [tx, rx] = make_queue<int>(64);
    auto reader = spawn(
        rt, "drain",
        [rx = std::make_shared<QueueReceiver<int>>(std::move(rx))]() -> asio::awaitable<void> {
          for (;;) {
            auto m = co_await rx->recv();
            if (!m) co_return;
          }
        });
    // The thread's closure owns the sender, so the end of the thread closes the queue; recv then
    // fails and the drain task returns.
    std::thread producer([tx = std::move(tx), messages]() mutable {
      // i advances only on an accepted send: a full queue means a retry of the same number.
      for (int i = 0; i < messages;) {
        if (tx.try_send(i))
          ++i;
        else
          std::this_thread::yield();
      }
    });
    producer.join();
    (void)reader.wait_blocking(std::chrono::seconds(30));
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_BoundedQueue)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
