#include "app/platform/shortcut_platform.hpp"

namespace korvel::platform {
namespace {

// Discovery, icons and launching arrive with the shortcuts; so far it knows the home folder.
class LinuxShortcutPlatform : public shortcuts::ShortcutPlatform {
 public:
  explicit LinuxShortcutPlatform(std::filesystem::path home) : home_(std::move(home)) {}
  const std::filesystem::path& home() const override { return home_; }

 private:
  std::filesystem::path home_;
};

}  // namespace

std::shared_ptr<shortcuts::ShortcutPlatform> make_shortcut_platform(std::filesystem::path home) {
  return std::make_shared<LinuxShortcutPlatform>(std::move(home));
}

}  // namespace korvel::platform
