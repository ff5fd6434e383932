// Lists of ids and names (deactivated plugins, base plugins, systems a listing runs on), which
// the store reads in more than one file.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::store {

// Whether `list` holds `value`, compared byte for byte.
inline bool list_holds(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace korvel::store
