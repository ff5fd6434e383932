/*
 * Tests the provider hub from outside and the readers and payload builders beneath it. The hub
 * tests subscribe fake plugin connections whose sinks push each sample into a queue, then pull
 * from that queue and poll the hub's list of running samplers. Some run on the live machine, where
 * just plausibility and fixed totals can be checked; others point the readers at a scratch tree,
 * where exact values are known. The reader and payload tests need no runtime and call the
 * functions directly with fixture files or literal readings.
 */
#include "core/providers/hub.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/queue.hpp"
#include "core/providers/data.hpp"
#include "core/providers/sampler.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/testing.hpp"

namespace korvel::providers {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// A fake plugin connection: the samples handed to it arrive on a queue the test reads.
struct Subscriber {
  // Adapts a queue sender to the sink interface. A failed queue send becomes false, which is how
  // the hub learns that the receiver is gone.
  struct Sink final : ProviderSink {
    explicit Sink(base::QueueSender<Json> to) : tx(std::move(to)) {}
    asio::awaitable<bool> send(const Json& params) override {
      auto sent = co_await tx.send(params);
      co_return sent.has_value();
    }
    base::QueueSender<Json> tx;
  };
  // Must stay declared before `sink`: members are initialized in declaration order, and the sink
  // copies the sender out of this pair.
  std::pair<base::QueueSender<Json>, base::QueueReceiver<Json>> queue = base::make_queue<Json>(64);
  std::shared_ptr<Sink> sink = std::make_shared<Sink>(queue.first);
  std::vector<Json> received;

  explicit Subscriber(base::Runtime& runtime) : rt(&runtime) {}
  base::Runtime* rt;

  // Waits until a provider.data notification arrives and returns its params.
  Json next(std::chrono::milliseconds timeout = 10s) {
    const std::chrono::steady_clock::duration wait = timeout;
    // The outer limit is the timeout rounded up to whole seconds plus 10 s (1 s gives 11 s), so
    // that the queue wait runs out first and a missing sample ends in the clear error below.
    auto got = testing::block_on(
        *rt, [&] { return queue.second.recv_for(wait); },
        std::chrono::ceil<std::chrono::seconds>(timeout) + 10s);
    // Throws because gtest's ASSERT macros work only in functions returning void; gtest reports
    // the exception as a failure of the running test.
    if (!got) throw std::runtime_error("no provider.data arrived");
    received.push_back(*got);
    return *got;
  }
};

// Looks up one entry of the live /proc/meminfo; `key` comes without its colon, and an absent key
// gives 0. The rest of each line is dropped unread, so entries with and without a unit both parse.
std::uint64_t meminfo_kb(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == key + ":") return value;
  }
  return 0;
}

// Walks one sampler through its life on the live system: shared start, common samples, one
// subscriber leaving, the last one leaving, and a restart that begins with the remembered event.
TEST(ProviderHub, SubscribersOfOneKeyShareASamplerThatStopsWithTheLast) {
  testing::CaptureLogs logs;
  base::Runtime rt;
  ProviderHub hub(rt);
  Subscriber a(rt), b(rt), c(rt);
  auto ta = hub.subscribe(ProviderKind::kCpu, 0, a.sink);
  // The same key as the line before: interval 0 becomes the cpu default of 2000 ms, so both land
  // on "cpu:2000".
  auto tb = hub.subscribe(ProviderKind::kCpu, 2000, b.sink);
  auto tc = hub.subscribe(ProviderKind::kMemory, 1000, c.sink);
  // Checked without polling, because subscribing registers the key and its count before it
  // returns.
  EXPECT_EQ(hub.running_samplers(), (std::vector<std::pair<std::string, std::uint64_t>>{
                                        {"cpu:2000", 2}, {"memory:1000", 1}}));
  EXPECT_EQ(logs.with_message("starting sampler").size(), 2u);

  // Both cpu subscribers get the same sample; it is plausible.
  auto first = a.next();
  // The whole params are compared, tsMs included, so two separate samplers with similar readings
  // would not pass.
  EXPECT_EQ(b.next(), first);
  EXPECT_EQ(first["kind"], "cpu");
  const auto& cpu = first["data"];
  ASSERT_TRUE(cpu["usagePercent"].is_number());
  EXPECT_GE(cpu["usagePercent"].get<double>(), 0.0);
  EXPECT_LE(cpu["usagePercent"].get<double>(), 100.0);
  EXPECT_GT(cpu["coreCount"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(cpu["coreCount"].get<std::size_t>(), cpu["perCore"].size());
  for (const auto& core : cpu["perCore"]) {
    EXPECT_GE(core.get<double>(), 0.0);
    EXPECT_LE(core.get<double>(), 100.0);
  }

  auto memory = c.next()["data"];
  // The totals hold still between the hub's reading and this one and can be compared exactly; used
  // memory moves all the time and is just bounded by the total.
  EXPECT_EQ(memory["totalBytes"].get<std::uint64_t>(), meminfo_kb("MemTotal") * 1024);
  EXPECT_EQ(memory["swapTotalBytes"].get<std::uint64_t>(), meminfo_kb("SwapTotal") * 1024);
  EXPECT_LE(memory["usedBytes"].get<std::uint64_t>(), memory["totalBytes"].get<std::uint64_t>());

  // One of two cpu subscribers leaves: the count has to fall to 1 while the sampler keeps running.
  // Index 0 is the cpu entry because the keys come sorted.
  ta.abort();
  // Polls here and below: a sampler's end announces itself to no waiter.
  ASSERT_TRUE(testing::eventually(
      [&] { return hub.running_samplers().size() == 2 && hub.running_samplers()[0].second == 1; }));
  EXPECT_TRUE(logs.with_message("last subscriber dropped; sampler stopped").empty());
  tb.abort();
  ASSERT_TRUE(testing::eventually([&] { return hub.running_samplers().size() == 1; }));
  auto stopped = logs.with_message("last subscriber dropped; sampler stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("provider"), "cpu:2000");

  // The last event outlives its sampler and greets the next subscriber at once.
  auto latest = hub.latest_events();
  auto cpu_event = std::find_if(latest.begin(), latest.end(),
                                [](const ProviderEvent& e) { return e.key == "cpu:2000"; });
  ASSERT_NE(cpu_event, latest.end());
  Subscriber d(rt);
  auto td = hub.subscribe(ProviderKind::kCpu, 0, d.sink);
  // An equal tsMs proves that this is the remembered event and not a fresh sample of the restarted
  // sampler.
  EXPECT_EQ(d.next(1s)["tsMs"], cpu_event->ts_ms);
  EXPECT_EQ(provider_event_json(*cpu_event)["key"], "cpu:2000");
  td.abort();
  tc.abort();
  ASSERT_TRUE(testing::eventually([&] { return hub.running_samplers().empty(); }));
}

// Covers the end of a subscription that nobody aborts: closing the receiving end makes a later
// send yield false, the forwarding task finishes by itself, and its sampler stops as the last
// subscriber is gone.
TEST(ProviderHub, ForwardingEndsWhenThePluginConnectionCloses) {
  base::Runtime rt;
  ProviderHub hub(rt);
  Subscriber a(rt);
  auto task = hub.subscribe(ProviderKind::kMemory, 250, a.sink);
  a.next();
  a.queue.second.close();
  EXPECT_TRUE(task.wait_blocking(10s).has_value());
  ASSERT_TRUE(testing::eventually([&] { return hub.running_samplers().empty(); }));
}

// Drives the memory sampler through failing, steady and changed readings by swapping a fixture
// meminfo under it.
TEST(ProviderHub, UnchangedPayloadsAreNotEmittedAndFailuresAreLoggedOnce) {
  testing::CaptureLogs logs;
  testing::ScratchDir root;
  std::filesystem::create_directories(root / "proc");
  base::Runtime rt;
  // The sys folder is never created, which does not matter here because the memory reader opens
  // only proc/meminfo.
  ProviderHub hub(rt, SystemRoots{.proc = root / "proc", .sys = root / "sys"});
  Subscriber a(rt);
  auto task = hub.subscribe(ProviderKind::kMemory, 250, a.sink);
  // No meminfo yet: every tick fails with the same text.
  ASSERT_TRUE(logs.wait_for_message("sampling failed; tick skipped", 10s));
  auto meminfo = [&](int total_kb) {
    testing::write_file(root / "proc/meminfo.tmp",
                        fmt::format("MemTotal: {} kB\nMemAvailable: 1000 kB\nSwapTotal: 0 kB\n"
                                    "SwapFree: 0 kB\n",
                                    total_kb));
    // The rename replaces the file in one step, so a tick sees the old or the new content but
    // never a half-written one. Writing in place could cause a further failure or a false change.
    std::filesystem::rename(root / "proc/meminfo.tmp", root / "proc/meminfo");
  };
  meminfo(4000);
  EXPECT_EQ(a.next()["data"]["totalBytes"], 4000u * 1024);
  // However many ticks failed before the file appeared, their text was the same, so one log entry
  // is expected.
  auto failures = logs.with_message("sampling failed; tick skipped");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].field("provider"), "memory:250");
  EXPECT_EQ(failures[0].field("error"),
            "cannot read " + (root / "proc/meminfo").string() + ": No such file or directory");
  // Equal readings stay quiet: the next event is the changed one.
  meminfo(8000);
  auto changed = a.next()["data"];
  EXPECT_EQ(changed["totalBytes"], 8000u * 1024);
  // 8000 kB total less 1000 kB available leaves 7000 kB used, and 7000 / 8000 is 87.5 %.
  EXPECT_FLOAT_EQ(changed["usagePercent"].get<float>(), 87.5f);
  task.abort();
}

// A machine without the power supply folder is a valid case: the reader yields an empty list
// instead of an error, so subscribers still get an event.
TEST(ProviderHub, MissingBatteryIsAnEmptyList) {
  testing::ScratchDir root;
  base::Runtime rt;
  ProviderHub hub(rt, SystemRoots{.proc = root / "proc", .sys = root / "sys"});
  Subscriber a(rt);
  auto task = hub.subscribe(ProviderKind::kBattery, 0, a.sink);
  auto got = a.next();
  EXPECT_EQ(got["kind"], "battery");
  EXPECT_EQ(got["data"], Json::parse(R"({"batteries":[]})"));
  task.abort();
}

// Builds one supply folder the way sysfs shows it: one file per attribute, each value ending in a
// newline.
void write_supply(const std::filesystem::path& dir, std::map<std::string, std::string> attrs) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, value] : attrs) testing::write_file(dir / name, value + "\n");
}

// Feeds the reader one mains adapter and three batteries, one of which reports charge instead of
// energy, and checks the values after the payload builder has ordered them.
TEST(SystemReaders, BatteriesFromPowerSupplyFolders) {
  testing::ScratchDir root;
  auto supplies = root / "sys/class/power_supply";
  // Has to be dropped because its type is not "Battery"; otherwise the payload would hold four
  // entries.
  write_supply(supplies / "AC", {{"type", "Mains"}, {"online", "1"}});
  // Equal charge: ordered by health, then a missing cycle count first.
  write_supply(supplies / "BAT0", {{"type", "Battery"},
                                   {"status", "Discharging"},
                                   {"energy_now", "25000000"},
                                   {"energy_full", "50000000"},
                                   {"energy_full_design", "50000000"},
                                   {"power_now", "10000000"},
                                   {"voltage_now", "12000000"},
                                   {"cycle_count", "42"}});
  // Reports charge, so the reader multiplies by 10 V: 2 Ah, 4 Ah and 5 Ah become 20, 40 and 50 Wh,
  // which is 50 % charge and 80 % health.
  write_supply(supplies / "BAT1", {{"type", "Battery"},
                                   {"status", "Charging"},
                                   {"charge_now", "2000000"},
                                   {"charge_full", "4000000"},
                                   {"charge_full_design", "5000000"},
                                   {"current_now", "1000000"},
                                   {"voltage_now", "10000000"},
                                   {"cycle_count", "7"}});
  write_supply(supplies / "BAT2", {{"type", "Battery"},
                                   {"status", "Full"},
                                   {"energy_now", "40000000"},
                                   {"energy_full", "80000000"},
                                   {"energy_full_design", "100000000"}});
  SystemReaders readers(SystemRoots{.proc = root / "proc", .sys = root / "sys"});
  auto batteries = readers.read_batteries();
  ASSERT_TRUE(batteries.has_value()) << batteries.error().message();
  auto payload = battery_payload(*batteries)["batteries"];
  ASSERT_EQ(payload.size(), 3u);
  // BAT2 and BAT1 have 80 % health; BAT2's missing cycle count sorts first.
  EXPECT_EQ(payload[0]["state"], "full");
  EXPECT_EQ(payload[0]["cycleCount"], nullptr);
  EXPECT_EQ(payload[1]["state"], "charging");
  EXPECT_EQ(payload[1]["isCharging"], true);
  EXPECT_EQ(payload[1]["powerConsumption"], 10.0);  // 1 A at 10 V
  // 20 Wh are missing at 10 W, which takes 2 h, so the reader's estimate is 7200 s before the
  // payload scales it.
  EXPECT_EQ(payload[1]["timeTillFull"], finite_or_null(7200.0f * 999.99994f));
  EXPECT_EQ(payload[2]["state"], "discharging");
  EXPECT_EQ(payload[2]["chargePercent"], 50.0);
  EXPECT_EQ(payload[2]["healthPercent"], 100.0);
  EXPECT_EQ(payload[2]["cycleCount"], 42);
  // 25 Wh left at 10 W last 2.5 h, which is 9000 s before scaling.
  EXPECT_EQ(payload[2]["timeTillEmpty"], finite_or_null(9000.0f * 999.99994f));
  EXPECT_EQ(payload[2]["voltage"], 12.0);
}

TEST(SystemReaders, NetworkAndDisksOfFixtureFiles) {
  testing::ScratchDir root;
  std::filesystem::create_directories(root / "proc/net");
  std::filesystem::create_directories(root / "proc/self");
  std::filesystem::create_directories(root / "with space");
  // Both "lo" and "Loopback7" must be left out, which leaves 1000 + 24 received and 50 + 6 sent
  // bytes. The header lines have no colon and are passed over.
  testing::write_file(root / "proc/net/dev",
                      "Inter-|   Receive                  |  Transmit\n"
                      " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
                      "    lo: 900 1 0 0 0 0 0 0 900 1 0 0 0 0 0 0\n"
                      "  eth0: 1000 1 0 0 0 0 0 0 50 1 0 0 0 0 0 0\n"
                      "wlan0: 24 1 0 0 0 0 0 0 6 1 0 0 0 0 0 0\n"
                      "Loopback7: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n");
  // Mount points are used as absolute paths, so both must exist for the real statvfs call. The
  // first carries the octal escape for a blank; the second succeeds in the reader and is dropped
  // later by its file system type.
  testing::write_file(root / "proc/self/mounts", "/dev/sda1 " + (root / "with\\040space").string() +
                                                     " ext4 rw 0 0\n" + "tmpfs " +
                                                     root.path().string() + " TmpFS rw 0 0\n");
  SystemReaders readers(SystemRoots{.proc = root / "proc", .sys = root / "sys"});
  auto totals = readers.read_network_totals();
  ASSERT_TRUE(totals.has_value()) << totals.error().message();
  EXPECT_EQ(totals->rx_bytes, 1024u);
  EXPECT_EQ(totals->tx_bytes, 56u);

  auto disks = readers.read_disks();
  ASSERT_TRUE(disks.has_value()) << disks.error().message();
  auto payload = disk_payload(*disks);
  ASSERT_EQ(payload.size(), 1u);  // the TmpFS volume is skipped
  EXPECT_EQ(payload[0]["mountPoint"], (root / "with space").string());
  // The size is that of the real file system holding the scratch folder, so no exact value can be
  // expected.
  EXPECT_GT(payload[0]["totalBytes"].get<std::uint64_t>(), 0u);
}

TEST(ProviderPayloads, DisksAreFilteredAndSortedByMountPoint) {
  auto payload = disk_payload({
      {"/data", "ext4", 1000, 250},
      {"/", "EXT4", 400, 500},     // more available than total: used is 0
      {"/empty", "ext4", 0, 0},    // zero total space
      {"/run", "TmpFS", 100, 50},  // pseudo file system in any case
      {"/snap/x", "squashfs", 100, 0},
      {"/bad\xff", "xfs", 10, 5},  // not UTF-8
  });
  // "/data" uses 1000 - 250 = 750 bytes, 75 %. The invalid byte comes out as U+FFFD, since JSON
  // text has to be valid UTF-8.
  EXPECT_EQ(payload, Json::parse(R"([
    {"mountPoint":"/","usedBytes":0,"totalBytes":400,"usagePercent":0.0},
    {"mountPoint":"/bad\ufffd","usedBytes":5,"totalBytes":10,"usagePercent":50.0},
    {"mountPoint":"/data","usedBytes":750,"totalBytes":1000,"usagePercent":75.0}])"));
}

TEST(ProviderPayloads, NetworkRatesCompareWithThePreviousReading) {
  NetworkState state;
  auto t0 = std::chrono::steady_clock::now();
  auto first = network_rates(state, {1000, 1000}, t0);
  EXPECT_EQ(first.rx_bytes, 0u);  // no previous reading
  EXPECT_EQ(first.tx_bytes, 0u);
  // 3001 more bytes received in 2 s make 1500.5 per second.
  auto second = network_rates(state, {4001, 500}, t0 + 2s);
  EXPECT_EQ(second.rx_bytes, 1501u);  // 1500.5 rounds away from zero
  EXPECT_EQ(second.tx_bytes, 0u);     // the total went down
  // No time has passed since the previous reading, so the rate is 0 instead of a division by zero.
  auto same_time = network_rates(state, {9000, 9000}, t0 + 2s);
  EXPECT_EQ(same_time.rx_bytes, 0u);
}

TEST(ProviderPayloads, NonFiniteNumbersAreNull) {
  EXPECT_EQ(finite_or_null(std::nanf("")), nullptr);
  // The float must be written in its own short form; simply widened to double it would print as
  // 12.300000190734863.
  EXPECT_EQ(finite_or_null(12.3f).dump(), "12.3");
  auto battery = battery_payload({BatteryReading{.energy_wh = 1, .full_energy_wh = 0}});
  EXPECT_EQ(battery["batteries"][0]["chargePercent"], 100.0);    // 1/0 clamps to full
  EXPECT_EQ(battery["batteries"][0]["healthPercent"], nullptr);  // 0/0 is not a number
}

}  // namespace
}  // namespace korvel::providers
