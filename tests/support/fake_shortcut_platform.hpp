// A shortcut platform for the core tests, which run without a desktop: it answers from
// tables the test fills in and records what it was asked to open.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/shortcuts/service.hpp"

namespace korvel::testing {

class FakeShortcutPlatform : public shortcuts::ShortcutPlatform {
 public:
  using Error = shortcuts::ShortcutError;

  // What scan_applications answers (a failure when `scan_error` is set).
  std::vector<shortcuts::AppEntry> apps;
  std::optional<Error> scan_error;
  // describe_path answers; a path not listed is InvalidPath.
  std::map<std::string, shortcuts::ShortcutTarget> paths;
  // icon_data_url answers by source; a source not listed has no image.
  std::map<shortcuts::IconSource, std::expected<std::optional<std::string>, Error>> icons;

  std::atomic<int> scans{0};
  std::atomic<int> icon_calls{0};

  std::expected<std::vector<shortcuts::AppEntry>, Error> scan_applications() override {
    ++scans;
    if (scan_error) return std::unexpected(*scan_error);
    return apps;
  }
  std::expected<shortcuts::ShortcutTarget, Error> describe_path(const std::string& path) override {
    if (auto it = paths.find(path); it != paths.end()) return it->second;
    return std::unexpected(Error::invalid_path(path));
  }
  std::expected<std::optional<std::string>, Error> icon_data_url(
      const shortcuts::IconSource& source) override {
    ++icon_calls;
    if (auto it = icons.find(source); it != icons.end()) return it->second;
    return std::nullopt;
  }
  std::expected<void, Error> open_target(const shortcuts::LaunchTarget& target) override {
    std::lock_guard lock(m_);
    opened_.push_back(target);
    return {};
  }
  shortcuts::ShortcutTarget special_item(config::SpecialShortcut item) override {
    bool trash = item == config::SpecialShortcut::kTrash;
    return {trash ? "Trash" : "Computer", shortcuts::LaunchTarget::special_item(item),
            shortcuts::IconSource::special_item(item)};
  }
  std::expected<void, Error> open_website(const std::string& url) override {
    std::lock_guard lock(m_);
    websites_.push_back(url);
    return {};
  }

  std::vector<shortcuts::LaunchTarget> opened() const {
    std::lock_guard lock(m_);
    return opened_;
  }
  std::vector<std::string> websites() const {
    std::lock_guard lock(m_);
    return websites_;
  }

 private:
  mutable std::mutex m_;
  std::vector<shortcuts::LaunchTarget> opened_;
  std::vector<std::string> websites_;
};

}  // namespace korvel::testing
