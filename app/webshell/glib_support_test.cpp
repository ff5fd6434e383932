/*
 * Checks has_render_node against folders made for the test, so the result does not depend on the
 * machine's own devices.
 */
#include "app/webshell/glib_support.hpp"

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::webshell {
namespace {

namespace fs = std::filesystem;

// A missing folder and an empty one must both answer false, and a display card changes nothing:
// only the renderD128 entry turns the answer to true.
TEST(GlibSupport, ARenderNodeIsTheOnlySignOfAGpu) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // files made in the folder; none: no folder at all
    bool made;
    bool gpu;
  };
  const Case cases[] = {
      {"no folder", {}, false, false},
      {"empty folder", {}, true, false},
      {"only a display card", {"card0"}, true, false},
      {"a render node", {"renderD128"}, true, true},
      {"card and render node", {"card0", "renderD128", "by-path"}, true, true},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that one case's files do not count in the next.
    testing::ScratchDir dir;
    fs::path dri = dir / "dri";
    if (c.made) fs::create_directories(dri);
    for (const auto& e : c.entries) testing::write_file(dri / e, "");
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.name;
  }
}

}  // namespace
}  // namespace korvel::webshell
