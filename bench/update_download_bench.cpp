// Application update download: streaming a 64 MiB package from the loopback HTTPS server to
// its `.part` file while hashing it, then checking its signature, against the same work done
// by `curl -o` followed by `minisign -V` (goal: within 1.3x). The resident memory the
// download adds is reported as `rss_growth_mib` (goal: under 16 MiB), since the package must
// never sit in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "app/commands/update_commands.hpp"
#include "bench/temp_root.hpp"
#include "core/base/runtime.hpp"
#include "tests/support/block_on.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/testing.hpp"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
namespace update = commands::update;
constexpr std::size_t kPiece = 1 << 20;
constexpr std::uint64_t kPieces = 64;

// The figure on the VmRSS line is in kB; std::stod skips the blanks after the label and stops at
// the unit, so 20480 kB gives 20. Returns 0 when the line is not found.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Member order matters: the server and both file paths are built from root.path, and on
// destruction the server goes before root removes the folder.
struct Fixture {
  TempRoot root;
  std::string piece;
  testing::HttpsServer server{root.path, {"updates.test"}};
  testing::CatalogSigner signer;
  std::string signature;
  fs::path signature_file = root.path / "package.tar.gz.minisig";
  fs::path public_key_file = root.path / "key.pub";

  Fixture() {
    piece.resize(kPiece);
    // The product is shifted before the cast, so each byte is bits 13 to 20 of it: varied content
    // that is the same on every run.
    for (std::size_t i = 0; i < piece.size(); ++i)
      piece[i] = static_cast<char>(i * 2654435761u >> 13);
    // The whole package exists only while it is signed. The server keeps one piece and repeats it,
    // so piece, count and signature must describe the same bytes or verification fails.
    std::string whole;
    whole.reserve(kPiece * kPieces);
    for (std::uint64_t i = 0; i < kPieces; ++i) whole += piece;
    signature = signer.sign(whole, testing::SignatureForm::kPrehashed, "korvel 9.0.0 linux-x86_64");
    testing::HttpsReply reply = testing::HttpsReply::text(200, "application/gzip", piece);
    reply.repeat = kPieces;
    server.route("/package.tar.gz", reply);
    testing::write_file(signature_file, signature);
    testing::write_file(public_key_file,
                        "untrusted comment: bench key\n" + signer.public_key() + "\n");
  }
};

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// signing is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadAndVerify(benchmark::State& state) {
  auto& f = fixture();
  base::Runtime rt;
  update::UpdateContext context;
  context.settings.pubkey = f.signer.public_key();
  context.current_version = "1.5.0";
  context.platform_target = "linux-x86_64";
  context.cache_dir = f.root.path / "cache";
  context.ca_file = f.server.ca_file();
  context.connect_to = {f.server.connect_to("updates.test")};
  const update::Release release{
      .version = "9.0.0", .url = "https://updates.test/package.tar.gz", .signature = f.signature};
  double growth = 0;
  for (auto _ : state) {
    const double before = resident_mib();
    update::ProgressThrottle throttle;
    auto package =
        testing::block_on(rt, [&] { return update::download_package(context, release, throttle); });
    // Keeps the largest growth of any iteration, each measured from its own starting figure;
    // memory that shrinks leaves the result as it was.
    growth = std::max(growth, resident_mib() - before);
    if (!package) state.SkipWithError(package.error().message().c_str());
  }
  state.counters["rss_growth_mib"] = growth;
  // One iteration counts 1048576 * 64 = 67108864 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the command-line tools doing the same download and check.
void BM_CurlThenMinisign(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.root.path / "package.tar.gz";
  // With -f an HTTP error makes curl fail, and && then skips minisign, so a failure of either tool
  // shows in the exit status.
  const std::string command =
      "curl -s -f --cacert '" + f.server.ca_file().string() + "' --connect-to '" +
      f.server.connect_to("updates.test") + "' -o '" + out.string() +
      "' https://updates.test/package.tar.gz && minisign -V -q -p '" + f.public_key_file.string() +
      "' -m '" + out.string() + "' -x '" + f.signature_file.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl or minisign failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece * kPieces));
}
// The work happens in child processes, whose CPU time this process's own clock would miss, so wall
// time is used.
BENCHMARK(BM_CurlThenMinisign)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvel::bench
