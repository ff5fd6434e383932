// The settings window's page ids and the short names that stand for them, read from the one
// table the pages' navigation reads too (shell/src/components/settings/page-ids.json,
// compiled in).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvel::config {

struct SettingsPageIds {
  // Every page id in navigation order.
  std::vector<std::string> pages;
  // Short names the pages resolve themselves; they are passed to the pages as asked.
  std::map<std::string, std::string, std::less<>> aliases;
  // Short names only the native side takes (the tray, older callers); resolved before the
  // pages see them.
  std::map<std::string, std::string, std::less<>> native_aliases;
};

// The compiled-in table, parsed once.
const SettingsPageIds& settings_page_ids();

}  // namespace korvel::config
