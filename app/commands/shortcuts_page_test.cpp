// The pinned shortcuts on the real bar page: an application's own icon reaches the page as
// a PNG through get_shortcuts, and a website's icon, once stored, comes first after the
// pages are told.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/test_shell.hpp"
#include "app/platform/shortcut_platform.hpp"
#include "app/webshell/page_eval.hpp"
#include "core/config/model.hpp"
#include "core/shortcuts/iconfile.hpp"
#include "core/shortcuts/service.hpp"
#include "core/shortcuts/view.hpp"

namespace korvel::surfaces {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
constexpr auto kShortcutsPageDeadline = std::chrono::seconds(60);

void write_png(const fs::path& path, int size, guint32 rgba) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

class ShortcutsPageTest : public TestShell {
 protected:
  // The `src` of each shortcut's icon on the bar page, in pin order ("" for a letter).
  std::expected<Json, webshell::WebshellError> icon_sources() {
    return webshell::eval_in_page(shell_->window("bar")->web_view(), R"(
        return [...document.querySelectorAll('.shortcut-tile')].map(
            (b) => b.querySelector('img.shortcut-icon')?.getAttribute('src') ?? '');)");
  }
};

TEST_F(ShortcutsPageTest, TheBarShowsTheApplicationsIconAndAStoredWebsiteIconFirst) {
  const fs::path apps = home_.path() / "apps";
  write_png(apps / "marker.png", 64, 0x3366ccff);
  testing::write_file(apps / "marker.desktop",
                      "[Desktop Entry]\nType=Application\nName=Marker\nExec=true\nIcon=" +
                          (apps / "marker.png").native() + "\n");

  const fs::path icons = config::KorvelPaths::icon_cache_dir(root());
  auto service = std::make_shared<shortcuts::ShortcutService>(
      platform::make_shortcut_platform({.home = home_.path(), .main = &main_}), icons);
  services_.shortcuts_view = [service](const config::KorvelConfig& settings) {
    return shortcuts::shortcuts_view(*service, settings.shortcuts);
  };
  services_.shortcuts = service;
  ASSERT_TRUE(services_.config->update([&](config::KorvelConfig& c) {
    c.shortcuts.pinned = {{.id = "app", .path = apps / "marker.desktop"},
                          {.id = "site", .url = "https://localhost/"}};
  }));

  ASSERT_TRUE(initialize_monitor_selection(manager(), connected_monitors(), std::nullopt));
  ASSERT_TRUE(ensure_surface(manager(), *shell_, SurfaceKind::kBar));
  // Nothing answers for the website on this machine, so it first falls back to its letter.
  std::expected<Json, webshell::WebshellError> shown;
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        shown = icon_sources();
        return shown && shown->size() == 2 &&
               (*shown)[0].get<std::string>().starts_with("data:image/png;base64,") &&
               (*shown)[1] == "";
      },
      kShortcutsPageDeadline))
      << (shown ? shown->dump() : shown.error().message());

  // The icon arrives in the cache and the pages are told, as the icon fetch does: it is
  // shown from the stored file.
  write_png(icons / (shortcuts::icon_cache_key("https://localhost/") + ".png"), 32, 0xcc3366ff);
  shell_->emit("shortcuts-changed", "null");
  ASSERT_TRUE(gtk::spin_until(
      [&] {
        shown = icon_sources();
        return shown && shown->size() == 2 &&
               (*shown)[1].get<std::string>().starts_with("data:image/png;base64,");
      },
      kShortcutsPageDeadline))
      << (shown ? shown->dump() : shown.error().message());
}

}  // namespace
}  // namespace korvel::surfaces
