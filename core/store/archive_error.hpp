// ArchiveError: why a plugin archive (a store download or a ZIP file the user chose) was
// refused. Each message is a complete sentence naming the entry, path or limit at fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/base/error.hpp"

namespace korvel::store {

struct ArchiveError {
  // Entry names are the full names as stored in the archive; `Entry` names the entry by
  // "#" and its zero-based position because the reader failed before it had a name.
  struct Open {
    std::filesystem::path path;
    base::IoError source;
  };
  struct NotAZip {
    std::string path;  // the archive file, or "selected ZIP" for a ZIP in memory
    std::string source;
  };
  struct ForeignEntry {
    std::string name;
    std::string prefix;
  };
  struct NoManifest {
    std::string prefix;
  };
  struct UnsafePath {
    std::string name;
  };
  struct Symlink {
    std::string name;
  };
  struct Duplicate {
    std::string name;
  };
  struct TooManyFiles {
    std::uint64_t limit = 0;
  };
  struct TooManyDirectories {
    std::uint64_t limit = 0;
  };
  struct TooDeep {
    std::string name;
  };
  struct FileTooLarge {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
  };
  struct TotalTooLarge {
    std::uint64_t limit = 0;
  };
  struct SizeLied {
    std::string name;
  };
  struct Entry {
    std::string name;
    std::string source;
  };
  struct Io {
    std::string path;  // the file or folder, or the entry's name when reading it failed
    base::IoError source;
  };
  struct LocalLayout {};
  struct Tree {
    std::string path;
  };
  std::variant<Open, NotAZip, ForeignEntry, NoManifest, UnsafePath, Symlink, Duplicate,
               TooManyFiles, TooManyDirectories, TooDeep, FileTooLarge, TotalTooLarge, SizeLied,
               Entry, Io, LocalLayout, Tree>
      error;

  std::string message() const;
  // The variant name and its fields by name, for logging the whole value.
  std::string debug_string() const;
};

}  // namespace korvel::store
