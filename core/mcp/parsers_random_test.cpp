// Bounded random input through the parsers that read what a peer sends: the admission of a
// request head and the decoding of tool arguments. Nothing may crash or throw; each input
// is either refused with a message or taken.
#include <gtest/gtest.h>

#include <random>

#include "core/mcp/admission.hpp"
#include "core/mcp/frame.hpp"

namespace korvel::mcp {
namespace {

// Source of the random input. The caller fixes the seed, so a failing run can be repeated with the
// same standard library; another library's distributions may turn the same generator output into
// different bytes.
class Bytes {
 public:
  explicit Bytes(std::uint32_t seed) : rng_(seed) {}
  // The length runs from 0 to `max_size` inclusive, and a byte can take any of the 256 values, so
  // the text may be empty, hold NULs or be invalid UTF-8.
  std::string any(std::size_t max_size) {
    std::string out(std::uniform_int_distribution<std::size_t>(0, max_size)(rng_), '\0');
    // Drawn as int and then narrowed, because the standard does not allow character types in this
    // distribution.
    for (auto& c : out) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng_));
    return out;
  }
  // `seed` with a few bytes replaced, inserted or dropped.
  std::string mutate(std::string_view seed) {
    std::string out(seed);
    int edits = std::uniform_int_distribution<int>(1, 4)(rng_);
    for (int i = 0; i < edits; ++i) {
      // On an empty string `size() - 1` would wrap to the largest size_t. Four drops can empty the
      // seed "null", for example; position 0 then still suits an insert, and the other two edits
      // do nothing.
      auto at =
          out.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(rng_);
      auto byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng_));
      switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
        case 0:
          if (!out.empty()) out[at] = byte;
          break;
        case 1: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default:
          if (!out.empty()) out.erase(at, 1);
      }
    }
    return out;
  }
  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }

 private:
  std::mt19937 rng_;
};

TEST(McpParsersRandom, AdmissionTakesAnyHeadBytes) {
  Bytes bytes(20261217);
  const std::string_view hosts[] = {"localhost:7627", "[::1]:7627", "127.0.0.1", "a@b:1"};
  const std::string_view origins[] = {"http://localhost:7627", "null", "http://[::1]:80/x?y"};
  const std::string_view targets[] = {"/mcp", "http://localhost:7627/mcp/x", "/mcp?a=%zz"};
  for (int i = 0; i < 20000; ++i) {
    std::string host = bytes.coin() ? bytes.mutate(hosts[i % 4]) : bytes.any(40);
    std::string origin = bytes.coin() ? bytes.mutate(origins[i % 3]) : bytes.any(40);
    std::string target = bytes.coin() ? bytes.mutate(targets[i % 3]) : bytes.any(40);
    std::string accept = bytes.mutate("application/json, text/event-stream");
    std::string version = bytes.mutate("2025-11-25");
    // Host and origin are views into the strings above, which must outlive both checks. nullopt
    // means the header is absent, unlike the empty value `any` can produce.
    RequestHead head{i % 2 ? "POST" : "GET",
                     target,
                     bytes.coin() ? std::optional<std::string_view>(host) : std::nullopt,
                     bytes.coin() ? std::optional<std::string_view>(origin) : std::nullopt,
                     accept,
                     accept,
                     version};
    // An empty result means the head was let through, which is as good here as a refusal; a
    // refusal must carry a 4xx status.
    auto refused = admit(head, 7627);
    if (refused) EXPECT_TRUE(refused->status >= 400 && refused->status < 500);
    // Runs on heads that `admit` refused as well, so it cannot count on that check having passed.
    auto transport = check_transport_headers(head);
    if (transport) EXPECT_TRUE(transport->status >= 400 && transport->status < 500);
  }
}

template <class P>
void decode_any(const std::string& text) {
  auto tree = json::parse_tree(text);
  // Text that is not JSON ends here; the decoder only ever sees a parsed tree.
  if (!tree) return;
  auto decoded = decode_params<P>(json::Value(*tree));
  if (!decoded)
    EXPECT_TRUE(decoded.error().message.starts_with("failed to deserialize parameters: "));
}

TEST(McpParsersRandom, ArgumentDecodersTakeAnyJson) {
  Bytes bytes(7627);
  const std::string_view seeds[] = {
      R"({"id":"a","tile":"t","action":"go","value":{"x":[1,2.5,null]}})",
      R"({"limit":5,"level":"warn","id":null,"contains":"x"})",
      R"({"position":{"top":null}})",
      R"({"sections":["all"],"classes":null})",
      R"({"desktopId":"a.desktop","index":3,"separator":false,"special":"trash"})",
      R"({"kind":"plugin","id":"x"})",
      R"({"name":"t","tokens":{"--kv-accent":"#fff"},"settings":{}})",
      R"({"action":"open_flyout","tileId":"plugin:a:b","scale":3})",
  };
  // Each text goes to all the decoders below, so a seed shaped for one is also wrongly shaped
  // input for others. Plain random bytes rarely form JSON, so it is mostly the mutated seeds that
  // get as far as decoding.
  for (int i = 0; i < 20000; ++i) {
    std::string text = bytes.coin() ? bytes.mutate(seeds[i % 8]) : bytes.any(64);
    decode_any<PluginActionParams>(text);
    decode_any<PluginLogsParams>(text);
    decode_any<BarSetPositionParams>(text);
    decode_any<UiKitParams>(text);
    decode_any<ShortcutAddParams>(text);
    decode_any<StoreDetailParams>(text);
    decode_any<ThemeWriteParams>(text);
    decode_any<BarUiStateParams>(text);
    decode_any<BarScreenshotParams>(text);
    // Whatever decodes also converts back to a result without throwing.
    if (auto tree = json::parse_tree(text)) {
      // The root of the parsed text may be something other than an object, but the structured
      // content of the result must be one.
      auto result = value_result(*tree);
      EXPECT_TRUE(result.structured_content->tree().is_object());
    }
  }
}

}  // namespace
}  // namespace korvel::mcp
