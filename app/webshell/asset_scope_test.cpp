#include "app/webshell/asset_scope.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::webshell {
namespace {

namespace fs = std::filesystem;

TEST(AssetScope, ServesOnlyFilesThatReallyLieInsideTheAllowedFolders) {
  testing::ScratchDir home;
  auto root = home / ".korvel";
  testing::write_file(root / "data/plugin/img.png", "png");
  testing::write_file(root / "data/plugin/deep/x/icon.svg", "svg");
  testing::write_file(root / "cache/fonts/google/inter/inter.woff2", "font");
  testing::write_file(root / "cache/other.woff2", "font");
  testing::write_file(root / "config.json", "{}");
  testing::write_file(root / "plugins/p/korvel.json", "{}");
  fs::create_symlink(root / "config.json", root / "data/plugin/config-link.json");
  fs::create_directory_symlink(root / "plugins", root / "data/plugin/plugins-link");
  AssetScope scope({"$HOME/.korvel/data/**/*", "$HOME/.korvel/cache/fonts/google/**/*"},
                   home.path());

  auto url = [&](const fs::path& p) { return "/" + percent_encode_component(p.native()); };
  const std::string base = (root / "data/plugin").native();
  struct Case {
    std::string path;
    bool served;
  } cases[] = {
      {url(root / "data/plugin/img.png"), true},
      {url(root / "data/plugin/deep/x/icon.svg"), true},
      {url(root / "cache/fonts/google/inter/inter.woff2"), true},
      {"/" + base + "/img.png", true},  // slashes left as they are
      {url(root / "cache/other.woff2"), false},
      {url(root / "config.json"), false},
      {url(root / "plugins/p/korvel.json"), false},
      {url(root / "data"), false},  // the folder itself
      {url(root / "data/plugin/deep"), false},
      {"/" + base + "/../../config.json", false},
      {"/" + base + "/%2e%2e/%2E%2E/config.json", false},
      {url(root / "data/plugin/../../config.json"), false},
      {url(root / "data/plugin/config-link.json"), false},
      {url(root / "data/plugin/plugins-link/p/korvel.json"), false},
      {url(root / "data/plugin/missing.png"), false},
      {"/relative%2Fimg.png", false},
      {"/" + base + "/img.png%00.txt", false},
      {"/" + base + "/img.png%zz", false},
  };
  for (auto& c : cases) {
    auto r = scope.resolve(c.path);
    EXPECT_EQ(r.has_value(), c.served) << c.path << ": " << (r ? r->native() : r.error());
  }
}

TEST(AssetScope, FilesCreatedLaterAreServedOnceTheyExist) {
  testing::ScratchDir home;
  AssetScope scope({"$HOME/.korvel/data/**/*"}, home.path());
  auto file = home / ".korvel/data/p/late.png";
  auto url = "/" + percent_encode_component(file.native());
  EXPECT_FALSE(scope.resolve(url));
  testing::write_file(file, "png");
  EXPECT_TRUE(scope.resolve(url));
}

}  // namespace
}  // namespace korvel::webshell
