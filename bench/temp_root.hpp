// A fresh data root for one benchmark under the temporary folder, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/base/fs_tree.hpp"

namespace korvel::bench {

struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~TempRoot() { (void)base::remove_tree(path); }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
};

}  // namespace korvel::bench
