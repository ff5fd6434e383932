// A fresh data root for one benchmark under the temporary folder, removed at the end.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// For a root whose owner lives to the process's end and is never destroyed (a benchmark's
// world whose runtime outlasts every call): the folder goes when the process exits.
inline void remove_at_exit(std::filesystem::path path) {
  static std::vector<std::filesystem::path> paths;
  if (paths.empty())
    std::atexit([] {
      for (const auto& p : paths) (void)base::remove_tree(p);
    });
  paths.push_back(std::move(path));
}

}  // namespace korvel::bench
