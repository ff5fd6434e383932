// The platform side of shortcuts for this desktop, made from the user's home folder.
#pragma once

#include <filesystem>
#include <memory>

#include "core/shortcuts/service.hpp"

namespace korvel::platform {

std::shared_ptr<shortcuts::ShortcutPlatform> make_shortcut_platform(std::filesystem::path home);

}  // namespace korvel::platform
