// The platform side of shortcuts for this desktop: applications from the desktop entries of
// the XDG data folders, files and folders through GIO, icons from the GTK icon theme, and
// desktop-entry programs started detached.
#pragma once

#include <filesystem>
#include <memory>

#include "core/base/main_thread.hpp"
#include "core/shortcuts/service.hpp"

namespace korvel::platform {

struct ShortcutPlatformOptions {
  // The user's home folder: the default of XDG_DATA_HOME and where launched programs start.
  std::filesystem::path home;
  // Icons are drawn on this thread (GTK's). Null: on the calling thread, which must then be
  // GTK's main thread.
  base::MainThread* main = nullptr;
};

std::shared_ptr<shortcuts::ShortcutPlatform> make_shortcut_platform(
    ShortcutPlatformOptions options);

}  // namespace korvel::platform
