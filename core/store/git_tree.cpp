/*
 * Builds git object ids without a repository. insert_tree_path hashes a file's content at once and
 * keeps only its id and executable flag, so memory grows with the number of files and not with
 * their size. hash_tree then works from the leaves up, since a folder's entry contains the
 * finished id of that folder, and hash_blob does the hashing for files and folders alike.
 */
#include "core/store/git_tree.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace korvel::store::catalog {
namespace {

// Frees the digest context when the unique_ptr in hash_blob goes out of scope.
struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool bad_component(std::string_view name) { return name.empty() || name == "." || name == ".."; }

}  // namespace

ObjectId hash_blob(std::string_view kind, std::string_view content) {
  std::string header(kind);
  header += ' ';
  header += std::to_string(content.size());
  // The NUL is part of the hashed header: a blob of five bytes starts with "blob 5" and a zero
  // byte.
  header += '\0';
  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx.get(), header.data(), header.size());
  EVP_DigestUpdate(ctx.get(), content.data(), content.size());
  ObjectId oid{};
  EVP_DigestFinal_ex(ctx.get(), oid.data(), nullptr);
  return oid;
}

std::string tree_entry_bytes(std::string_view mode, std::string_view name, const ObjectId& oid) {
  std::string out;
  // 22 is the space, the NUL and the 20 id bytes.
  out.reserve(mode.size() + name.size() + 22);
  out += mode;
  out += ' ';
  out += name;
  out += '\0';
  out.append(reinterpret_cast<const char*>(oid.data()), oid.size());
  return out;
}

std::expected<void, TreePathError> insert_tree_path(GitTree& tree, std::string_view path,
                                                    std::string_view content, bool executable) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    // Empty parts are kept so that the check below sees them: "a//b" splits into "a", "" and "b",
    // and a leading or trailing slash also leaves an empty part.
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Must come before the first folder is created, so that a refused path leaves the tree
  // unchanged.
  if (std::any_of(parts.begin(), parts.end(), bad_component))
    return std::unexpected(TreePathError{std::string(path)});
  GitTree* at = &tree;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto& child = at->dirs[std::string(parts[i])];
    if (!child) child = std::make_unique<GitTree>();
    at = child.get();
  }
  at->files.insert_or_assign(std::string(parts.back()),
                             TreeFile{hash_blob("blob", content), executable});
  return {};
}

ObjectId hash_tree(const GitTree& tree) {
  struct Entry {
    std::string key;  // the name, and '/' after a folder's name
    std::string bytes;
  };
  std::vector<Entry> entries;
  entries.reserve(tree.files.size() + tree.dirs.size());
  for (const auto& [name, file] : tree.files)
    entries.push_back(
        {name, tree_entry_bytes(file.executable ? "100755" : "100644", name, file.oid)});
  // The slash goes only into the sort key, not into the hashed bytes. It matters for a file "a.b"
  // beside a folder "a": '.' sorts before '/', so the file comes first, although plain names would
  // put "a" first.
  for (const auto& [name, child] : tree.dirs)
    entries.push_back({name + "/", tree_entry_bytes("40000", name, hash_tree(*child))});
  // std::string compares its characters as unsigned bytes, shorter prefix first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::string content;
  for (const auto& e : entries) content += e.bytes;
  return hash_blob("tree", content);
}

std::string to_hex(const ObjectId& oid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (auto byte : oid) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// A GitTree holds unique_ptrs and cannot be copied, so callers have to move their tree in.
std::string hex_oid(GitTree tree) { return to_hex(hash_tree(tree)); }

}  // namespace korvel::store::catalog
