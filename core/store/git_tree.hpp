// The git tree proof: an in-memory folder structure that receives each extracted file and
// yields the git tree id of the whole folder, computed byte for byte as git computes it
// (SHA-1 object ids, git's entry order). The store installs only code whose tree id equals
// the one its catalog lists.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::store::catalog {

using ObjectId = std::array<std::uint8_t, 20>;

struct TreeFile {
  ObjectId oid{};  // the blob id; the content itself is not kept
  bool executable = false;
};

// One folder. Both maps are only storage; hash_tree orders the entries as git does.
struct GitTree {
  std::map<std::string, TreeFile> files;
  std::map<std::string, std::unique_ptr<GitTree>> dirs;
};

struct TreePathError {
  std::string path;
};

// Adds the file at `path` (relative, '/'-separated) with its blob id, creating the folders on
// the way. A path with an empty, "." or ".." component fails with the path and changes
// nothing. A file already there under the same name is replaced.
[[nodiscard]] std::expected<void, TreePathError> insert_tree_path(GitTree& tree,
                                                                  std::string_view path,
                                                                  std::string_view content,
                                                                  bool executable);

// SHA-1 over "<kind> <length>\0" and the content: the git object id.
ObjectId hash_blob(std::string_view kind, std::string_view content);
// "<mode> <name>\0" followed by the 20 id bytes.
std::string tree_entry_bytes(std::string_view mode, std::string_view name, const ObjectId& oid);
// The folder's tree id: files as 100644 or 100755, folders as 40000, sorted by name bytes
// with a folder's name taken as if it ended in '/'.
ObjectId hash_tree(const GitTree& tree);
// The 40 lowercase hexadecimal digits of hash_tree; the tree is released.
std::string hex_oid(GitTree tree);
std::string to_hex(const ObjectId& oid);

}  // namespace korvel::store::catalog
