/*
 * Builds the context and checks its fixed parts: the single bar window, the version, the updater
 * block and the default icon. The icon test decodes the favicon with GdkPixbuf and compares it
 * with the compiled-in pixels row by row.
 */
#include "app/webshell/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "app/webshell/test_assets.hpp"

namespace korvel::webshell {
namespace {

TEST(AppContext, DeclaresOnlyTheHiddenFramelessBar) {
  auto ctx = build_context(AssetProvider(fixture_assets()), {});
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowDefinition* bar = ctx->config.find_window("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->create_at_startup);
  EXPECT_FALSE(bar->visible);
  EXPECT_FALSE(bar->decorations);
  EXPECT_FALSE(bar->resizable);
  EXPECT_FALSE(bar->shadow);
  EXPECT_TRUE(bar->transparent);
  EXPECT_TRUE(bar->always_on_top);
  EXPECT_TRUE(bar->skip_taskbar);
  // "Bar" shows that the lookup respects letter case; the other labels must have no definition at
  // all.
  for (auto label : {"Bar", "overlay", "notifications", "settings"}) {
    EXPECT_EQ(ctx->config.find_window(label), nullptr) << label;
  }
  // This is a literal, so it has to change together with the build's version.
  EXPECT_EQ(ctx->package.version.text(), "1.5.0");
}

TEST(AppContext, CarriesOneUpdaterEndpointAndItsKey) {
  auto ctx = build_context(AssetProvider(fixture_assets()), {});
  ASSERT_TRUE(ctx);
  // The ordered JSON type keeps the keys as written, so begin() below is the first key in the
  // text.
  auto plugins = nlohmann::ordered_json::parse(ctx->config.plugins_json);
  ASSERT_EQ(plugins.size(), 1u);
  auto& updater = plugins.at("updater");
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(AppContext, DefaultWindowIconIsTheFaviconsPixels) {
  auto ctx = build_context(AssetProvider(embedded_assets()), {});
  ASSERT_TRUE(ctx);
  const WindowIcon& icon = ctx->default_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);

  auto png = ctx->assets->get("/favicon.png");
  ASSERT_TRUE(png);
  gtk::GRef<GdkPixbufLoader> owned_loader =
      gtk::adopt_gref(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GdkPixbufLoader* loader = owned_loader.get();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                      png->size(), nullptr));
  // Closing ends the decoding and reports a truncated image, so it comes before the pixels are
  // read.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader owns this pixbuf, so it is not released here and is valid only while `owned_loader`
  // lives.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(decoded), 32);
  // With alpha a pixel takes 4 bytes, which the 128-byte rows below (32 x 4) rely on.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  const guchar* pixels = gdk_pixbuf_read_pixels(decoded);
  int stride = gdk_pixbuf_get_rowstride(decoded);
  for (int y = 0; y < 32; ++y) {
    // Decoded rows may be padded, so they advance by the stride, while the icon's rows are packed:
    // row 31 starts at byte 3968. Comparing by row leaves the padding out.
    EXPECT_EQ(std::memcmp(pixels + y * stride, icon.rgba.data() + y * 128, 128), 0) << "row " << y;
  }
}

}  // namespace
}  // namespace korvel::webshell
