/*
 * Builds the answer of `plugin_data`: a sorted, capped listing of a plugin's data folder, or one
 * file from it. The coroutine checks the id and hands the rest to the blocking pool, where `view`
 * opens the folder once and works from that descriptor. The walk goes down through descriptors as
 * well, so renaming a folder meanwhile does not lead it elsewhere. A path that cannot be looked up
 * is the caller's error; a failed listing or a failed read of a file already found is an internal
 * one.
 */
#include "core/mcp/data_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/beneath.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/file_view.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp::data_tools {

namespace {

namespace fs = std::filesystem;
using file_view::os_error_text;
using file_view::path_text;

// Limits the entries in the answer, not the walk: every file is still visited and counted.
constexpr std::size_t kListingCap = 500;

std::error_code os_error(int err) { return std::error_code(err, std::generic_category()); }

// Every entry below `dir` that is not a folder, by its own metadata: links are listed, never
// followed, so the listing cannot leave the data folder.
std::expected<void, std::error_code> list_tree(int dir, const std::string& prefix,
                                               std::vector<DataFileOut>& out) {
  auto names = file_view::list_names(dir);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    // The top call passes an empty prefix, so paths start without a slash: "sub", then
    // "sub/deeper".
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    // An entry that vanishes after its name was read ends the whole listing with an error; no
    // partial list is returned.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(os_error(errno));
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the moment since fstatat: a folder swapped for a link makes the open
      // fail instead of leading outside.
      base::Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return std::unexpected(os_error(errno));
      if (auto listed = list_tree(sub.get(), relative, out); !listed) return listed;
      continue;
    }
    DataFileOut file;
    // Only the reported path is converted; the system calls above need the raw bytes of the name.
    file.path = base::lossy_utf8(relative);
    file.size = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 is negative and would wrap to a huge unsigned number, so `modified` stays
    // unset.
    if (st.st_mtim.tv_sec >= 0) file.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    out.push_back(std::move(file));
  }
  return {};
}

std::expected<PluginDataResult, McpError> view(const fs::path& data_root,
                                               const PluginDataParams& params) {
  // Joined unchecked, so the id must have passed validate_plugin_id: without "/" and "." it is
  // exactly one folder name.
  const fs::path folder = data_root / "data" / params.id;
  PluginDataResult result;
  result.plugin_id = params.id;
  result.dir = path_text(folder);
  auto root = base::open_folder(folder);
  if (!root) return result;  // no data folder: nothing written yet
  result.exists = true;

  if (params.path && !file_view::is_blank(*params.path)) {
    auto normalised = plugin_tools::validate_relative_path(*params.path);
    if (!normalised) return std::unexpected(std::move(normalised).error());
    const fs::path file = folder / *normalised;
    // O_PATH finds the file without opening it for reading, so a FIFO cannot block here and its
    // type can be tested first.
    auto found = base::open_beneath(root->get(), *normalised, O_PATH);
    if (!found) {
      if (base::is_outside(found.error()))
        return std::unexpected(file_view::outside_error(*params.path));
      return std::unexpected(
          invalid_params("cannot read " + path_text(file) + ": " + os_error_text(found.error())));
    }
    struct stat st {};
    if (::fstat(found->get(), &st) != 0)
      return std::unexpected(
          invalid_params("cannot read " + path_text(file) + ": " + os_error_text(os_error(errno))));
    if (S_ISDIR(st.st_mode))
      return std::unexpected(invalid_params("\"" + *params.path +
                                            "\" is a directory; call without `path` to list it"));
    PluginFileOut out;
    out.path = *params.path;
    out.size = static_cast<std::uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode)) {
      // Resolves the path a second time, now to read it, and only for a regular file.
      auto body = file_view::read_beneath(root->get(), *normalised);
      if (!body)
        return std::unexpected(
            internal_error("cannot read " + path_text(file) + ": " + os_error_text(body.error())));
      file_view::fill_content(out, std::move(*body));
    }
    result.total_bytes = out.size;
    result.file = std::move(out);
    return result;
  }

  std::vector<DataFileOut> files;
  if (auto listed = list_tree(root->get(), "", files); !listed)
    return std::unexpected(
        internal_error("cannot list " + path_text(folder) + ": " + os_error_text(listed.error())));
  // Sorted before the cut, so the entries kept are the first by path and not the first the folder
  // happened to give.
  std::ranges::stable_sort(files, {}, &DataFileOut::path);
  // Summed before the resize: 501 files of one byte give a total of 501 beside 500 entries.
  for (const auto& f : files) result.total_bytes += f.size;
  if (files.size() > kListingCap) {
    result.truncated_listing = true;
    files.resize(kListingCap);
  }
  result.files = std::move(files);
  return result;
}

}  // namespace

boost::asio::awaitable<std::expected<PluginDataResult, McpError>> plugin_data(
    CallContext ctx, PluginDataParams params) {
  auto valid = plugin_tools::validate_plugin_id(params.id);
  if (!valid) co_return std::unexpected(std::move(valid).error());
  const fs::path root = ctx.server->data_root;
  auto work = [&] { return view(root, params); };
  co_return co_await base::run_blocking(*ctx.runtime, std::move(work));
}

}  // namespace korvel::mcp::data_tools
