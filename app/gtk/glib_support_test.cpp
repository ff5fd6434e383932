#include "app/gtk/glib_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testing.hpp"

namespace korvel::gtk {
namespace {

namespace fs = std::filesystem;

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
    testing::ScratchDir dir;
    fs::path dri = dir / "dri";
    if (c.made) fs::create_directories(dri);
    for (const auto& e : c.entries) testing::write_file(dri / e, "");
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.name;
  }
}

// Each owner gives up exactly the reference it holds: an adopted object and a shared one
// (whose floating reference was sunk) are finalized when their owners go, not before.
// The setup step goes ahead of what the loop already has waiting; no closure runs inline.
TEST(GlibMainThread, PostFirstRunsAheadOfWaitingPosts) {
  GlibMainThread main;
  std::vector<std::string> order;
  main.post([&] { order.push_back("posted"); });
  main.post_first([&] { order.push_back("first"); });
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(spin_until([&] { return order.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "posted"}));
}

TEST(GlibOwners, ReleaseTheReferenceTheyHold) {
  struct Case {
    const char* name;
    GType type;
    bool share;
  };
  const Case cases[] = {
      {"adopted new object", G_TYPE_OBJECT, false},
      {"shared floating object", G_TYPE_INITIALLY_UNOWNED, true},
  };
  for (const auto& c : cases) {
    gpointer watched = nullptr;
    {
      auto* raw = static_cast<GObject*>(g_object_new(c.type, nullptr));
      GRef<GObject> owner = c.share ? share_gref(raw) : adopt_gref(raw);
      watched = owner.get();
      g_object_add_weak_pointer(owner.get(), &watched);
      EXPECT_FALSE(g_object_is_floating(owner.get())) << c.name;
      EXPECT_NE(watched, nullptr) << c.name;
    }
    EXPECT_EQ(watched, nullptr) << c.name << ": still alive after its owner went";
  }
}

// An error GLib sets through the lent slot lands in the owner; a call that succeeds leaves
// the owner empty.
TEST(GlibOwners, ErrorSlotAdoptsWhatGlibSets) {
  testing::ScratchDir dir;
  testing::write_file(dir / "present", "text");
  for (const char* name : {"present", "missing"}) {
    GErrorPtr error;
    gchar* raw = nullptr;
    gboolean ok = g_file_get_contents((dir / name).c_str(), &raw, nullptr, GErrorOut(error));
    GCharPtr contents(raw);
    EXPECT_EQ(ok == TRUE, error == nullptr) << name;
    EXPECT_EQ(error_text(error, "none") == "none", ok == TRUE) << name;
  }
}

}  // namespace
}  // namespace korvel::gtk
