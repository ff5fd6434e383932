/*
 * Checks that a plugin folder with an unusable icon.png still gets its icon from icon.webp, and
 * that the warnings come in a fixed order.
 */
#include "core/plugins/supervisor_state.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;

// An 8 x 8 opaque red picture as a lossless WebP file.
constexpr std::string_view kRedWebp{
    "\x52\x49\x46\x46\x1c\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x0f\x00\x00\x00\x2f\x07"
    "\xc0\x01\x00\x07\x10\xfd\x8f\xfe\x07\x22\xa2\xff\x01\x00",
    36};

TEST(PluginIcon, ReachesThePluginRecordAfterTheManifestWarnings) {
  testing::ScratchDir root;
  const fs::path folder = root / "plugin";
  fs::create_directories(folder);
  testing::write_file(folder / "korvel.json",
                      R"({"id":"demo","name":"Demo","version":"1","protocolVersion":1,)"
                      R"("runtime":"exec","command":["x"],"zeta":1,)"
                      R"("tiles":[{"id":"main","name":"Main"}]})");
  // A directory under the preferred name fails the regular-file rule, which forces both the
  // warning and the step on to icon.webp.
  fs::create_directory(folder / "icon.png");
  testing::write_file(folder / "icon.webp", std::string(kRedWebp));

  auto loaded = load_plugin_folder(folder);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The unknown field zeta gives the first warning and the rejected icon.png the second.
  ASSERT_EQ(loaded->warnings.size(), 2u);
  EXPECT_TRUE(loaded->warnings[0].starts_with("unknown root fields zeta")) << loaded->warnings[0];
  EXPECT_EQ(loaded->warnings[1],
            "icon.png was ignored (icon must be a regular file, not a symlink or directory); "
            "replace it with a valid 128x128 image of at most 524288 bytes and 2048px per side");
  // Has to hold before the comparisons, which could otherwise pass with the icon absent
  // everywhere.
  ASSERT_TRUE(loaded->icon);
  EXPECT_EQ(loaded->manifest.icon_data_url, loaded->icon);
  EXPECT_EQ(plugin_descriptor(*loaded).icon_data_url, loaded->icon);
}

}  // namespace
}  // namespace korvel::plugins
