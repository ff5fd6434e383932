/*
 * Runs the scope against real files and links in a scratch home folder. One test walks a table of
 * URL paths, each either served or refused with a particular code; the other shows that a scope
 * notices files made after it. URLs are built with the same encoder the pages' paths are meant
 * for, except where a case needs raw slashes or hand-written escapes.
 */
#include "app/webshell/asset_scope.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::webshell {
namespace {

namespace fs = std::filesystem;

// Two folders are allowed, and files are also placed beside them, so that a refusal comes from the
// scope and not from a missing file.
TEST(AssetScope, ServesOnlyFilesThatReallyLieInsideTheAllowedFolders) {
  testing::ScratchDir home;
  auto root = home / ".korvel";
  testing::write_file(root / "data/plugin/img.png", "png");
  testing::write_file(root / "data/plugin/deep/x/icon.svg", "svg");
  testing::write_file(root / "cache/fonts/google/inter/inter.woff2", "font");
  testing::write_file(root / "cache/other.woff2", "font");
  testing::write_file(root / "config.json", "{}");
  testing::write_file(root / "plugins/p/korvel.json", "{}");
  // Both links lie inside an allowed folder but lead out of it, so they are refused only if the
  // link is resolved before the comparison with the roots.
  fs::create_symlink(root / "config.json", root / "data/plugin/config-link.json");
  fs::create_directory_symlink(root / "plugins", root / "data/plugin/plugins-link");
  AssetScope scope({"$HOME/.korvel/data/**/*", "$HOME/.korvel/cache/fonts/google/**/*"},
                   home.path());

  // The encoder turns the path's own slashes into %2F, so the leading "/" added here is the one
  // resolve() strips.
  auto url = [&](const fs::path& p) { return "/" + percent_encode_component(p.native()); };
  const std::string base = (root / "data/plugin").native();
  // Each refused path says why, so a path refused for the wrong reason (a ".." that reached
  // the file system, a link followed before the check) shows.
  using Code = WebshellError::Code;
  // An empty optional stands for "served", which lets one table hold both outcomes.
  constexpr std::optional<Code> kServed;
  struct Case {
    std::string path;
    std::optional<Code> refused;
  } cases[] = {
      {url(root / "data/plugin/img.png"), kServed},
      {url(root / "data/plugin/deep/x/icon.svg"), kServed},
      {url(root / "cache/fonts/google/inter/inter.woff2"), kServed},
      {"/" + base + "/img.png", kServed},  // slashes left as they are
      {url(root / "cache/other.woff2"), Code::kAssetOutsideScope},
      {url(root / "config.json"), Code::kAssetOutsideScope},
      {url(root / "plugins/p/korvel.json"), Code::kAssetOutsideScope},
      {url(root / "data"), Code::kAssetOutsideScope},  // the folder itself
      {url(root / "data/plugin/deep"), Code::kAssetNotFile},
      {"/" + base + "/../../config.json", Code::kAssetClimbsOut},
      {"/" + base + "/%2e%2e/%2E%2E/config.json", Code::kAssetClimbsOut},
      {url(root / "data/plugin/../../config.json"), Code::kAssetClimbsOut},
      {url(root / "data/plugin/config-link.json"), Code::kAssetOutsideScope},
      {url(root / "data/plugin/plugins-link/p/korvel.json"), Code::kAssetOutsideScope},
      {url(root / "data/plugin/missing.png"), Code::kAssetMissing},
      {"/relative%2Fimg.png", Code::kAssetNotAbsolute},
      {"/" + base + "/img.png%00.txt", Code::kAssetBadEncoding},
      {"/" + base + "/img.png%zz", Code::kAssetBadEncoding},
  };
  for (auto& c : cases) {
    auto r = scope.resolve(c.path);
    if (!c.refused) {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    } else {
      // ASSERT ends the test here, because the next line reads r.error(), which must not be
      // touched when r holds a path.
      ASSERT_FALSE(r) << c.path << " was served as " << r->native();
      EXPECT_EQ(r.error().code, *c.refused) << c.path << ": " << r.error();
    }
  }
}

// The scope is built before its folder exists. The first call is refused since canonical() needs
// an existing file; the second succeeds with the same scope because neither the roots nor the
// earlier refusal are cached.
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
