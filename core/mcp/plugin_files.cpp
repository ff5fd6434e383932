#include "core/mcp/plugin_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <variant>

#include "core/base/atomic_file.hpp"
#include "core/base/beneath.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/checks.hpp"
#include "core/mcp/file_view.hpp"
#include "core/mcp/plugin_reload.hpp"
#include "core/mcp/server.hpp"
#include "core/plugins/deletion.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/session/logfile.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/plugins/supervisor_state.hpp"

namespace korvel::mcp::plugin_tools {

namespace {

namespace fs = std::filesystem;
using file_view::os_error_text;
using file_view::path_text;

constexpr std::string_view kManifest = "korvel.json";

std::error_code os_error(int err) { return std::error_code(err, std::generic_category()); }

// One file the walk found: what the answer shows, and where to read its content from.
struct FoundFile {
  PluginFileOut out;
  std::string relative;  // the path's own bytes, for the read
  bool readable = false;
};

// The code folder's walk. Real folders are entered as they come; a folder reached through
// a link only when it resolves inside and was not walked yet, so the walk ends even where
// links point back up the tree. It reads no content: the answer's caps decide what is read.
class SourceWalk {
 public:
  explicit SourceWalk(int root) : root_(root) {}

  // Walks `dir` (the root itself, or a folder beneath it at `prefix`).
  std::expected<std::vector<FoundFile>, std::error_code> run(int dir, const std::string& prefix) {
    struct stat st {};
    if (::fstat(root_, &st) != 0) return std::unexpected(os_error(errno));
    visited_.insert({st.st_dev, st.st_ino});
    if (::fstat(dir, &st) != 0) return std::unexpected(os_error(errno));
    visited_.insert({st.st_dev, st.st_ino});
    if (auto walked = walk(dir, prefix); !walked) return std::unexpected(walked.error());
    return std::move(files_);
  }

  // The one file at `relative` (not a folder), as the walk would show it.
  std::expected<FoundFile, std::error_code> one(const std::string& relative) {
    auto slash = relative.rfind('/');
    std::string parent = slash == std::string::npos ? "." : relative.substr(0, slash);
    auto dir = base::open_beneath(root_, parent, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    struct stat own {};
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    if (::fstatat(dir->get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(os_error(errno));
    return file_at(relative, own);
  }

 private:
  FoundFile file_at(const std::string& relative, const struct stat& own) {
    FoundFile file;
    file.out.path = base::lossy_utf8(relative);
    file.out.size = static_cast<std::uint64_t>(own.st_size);
    file.relative = relative;
    file.readable = S_ISREG(own.st_mode);
    if (S_ISLNK(own.st_mode)) {
      // Out of the folder, dangling or looping: listed, never followed.
      auto target = base::open_beneath(root_, relative, O_PATH);
      struct stat seen {};
      if (target && ::fstat(target->get(), &seen) == 0) file.readable = S_ISREG(seen.st_mode);
    }
    return file;
  }

  std::expected<void, std::error_code> walk(int dir, const std::string& prefix) {
    auto names = file_view::list_names(dir);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      if (name.starts_with('.') || name == "__pycache__") continue;
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      struct stat own {};
      if (::fstatat(dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(os_error(errno));
      if (S_ISDIR(own.st_mode)) {
        base::Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return std::unexpected(os_error(errno));
        if (!visited_.insert({own.st_dev, own.st_ino}).second) continue;
        if (auto walked = walk(sub.get(), relative); !walked) return walked;
        continue;
      }
      if (S_ISLNK(own.st_mode)) {
        auto target = base::open_beneath(root_, relative, O_PATH);
        struct stat seen {};
        if (target && ::fstat(target->get(), &seen) == 0 && S_ISDIR(seen.st_mode)) {
          if (!visited_.insert({seen.st_dev, seen.st_ino}).second) continue;
          auto sub = base::open_beneath(root_, relative, O_RDONLY | O_DIRECTORY);
          if (!sub) return std::unexpected(sub.error());
          if (auto walked = walk(sub->get(), relative); !walked) return walked;
          continue;
        }
      }
      files_.push_back(file_at(relative, own));
    }
    return {};
  }

  int root_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<FoundFile> files_;
};

// The answer's files: in path order while the file and content caps hold; the first file
// that does not fit and every one after it are left out, so that what is missing is one
// tail of the order and a narrower call reads it.
std::expected<PluginReadResult, std::error_code> fill_answer(int root, std::string dir,
                                                             std::vector<FoundFile> found) {
  std::ranges::stable_sort(found, {},
                           [](const FoundFile& f) -> const std::string& { return f.out.path; });
  PluginReadResult result;
  result.dir = std::move(dir);
  std::uint64_t bytes = 0;
  std::size_t i = 0;
  for (; i < found.size() && result.files.size() < kReadFileCap; ++i) {
    auto& file = found[i];
    if (file.readable) {
      // The size the folder shows bounds what a read can add; a file that grew meanwhile is
      // read as too large.
      if (file.out.size <= file_view::kContentCap && bytes + file.out.size > kReadContentCap) break;
      auto body = file_view::read_beneath(root, file.relative);
      if (!body) return std::unexpected(body.error());
      if (bytes + body->text.size() > kReadContentCap) break;
      bytes += body->text.size();
      file_view::fill_content(file.out, std::move(*body));
    }
    result.files.push_back(std::move(file.out));
  }
  if (i == found.size()) return result;
  PluginReadLeftOut left;
  left.count = found.size() - i;
  for (std::size_t j = i; j < found.size() && left.paths.size() < kLeftOutNamed; ++j)
    left.paths.push_back(found[j].out.path);
  left.message = std::to_string(left.count) + " file(s) from \"" + left.paths.front() +
                 "\" on were left out: one answer holds at most " + std::to_string(kReadFileCap) +
                 " files and " + std::to_string(kReadContentCap / (1024 * 1024)) +
                 " MiB of content. Read them with plugin_read and `path` set to one file or "
                 "subfolder.";
  result.left_out = std::move(left);
  return result;
}

// An id as the manifest-id refusal quotes it: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string quoted_id(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

struct ManifestCheck {
  bool first_write = false;
  std::optional<std::string> entry;
};

std::expected<ManifestCheck, McpError> check_manifest(const fs::path& folder,
                                                      const fs::path& target,
                                                      const PluginWriteFileParams& params) {
  ManifestCheck check;
  struct stat st {};
  check.first_write = ::lstat(target.c_str(), &st) != 0;
  auto parsed = plugins::parse_manifest(params.content, target);
  if (!parsed) return std::unexpected(invalid_params(parsed.error().message()));
  const auto& manifest = parsed->manifest;
  if (manifest.id != params.id)
    return std::unexpected(invalid_params(
        "manifest id " + quoted_id(manifest.id) + " does not match the plugin folder " +
        quoted_id(params.id) + " — the folder name IS the plugin id; use the same value for both"));
  if (auto missing = plugins::check_entry_file(folder, manifest))
    return std::unexpected(invalid_params("korvel.json was NOT written: " + *missing));
  check.entry = manifest.entry;
  return check;
}

// A folder on the way to a written file that is a symbolic link. Writes never pass through
// one: "loop/korvel.json" with `loop -> .` would replace the manifest past its checks.
struct LinkOnTheWay {
  std::string component;  // the link's path relative to the plugin folder
};

// Opens (creating what is missing) the folder `relative` beneath `root`, one real folder at
// a time: a component that is a link is refused, whether it points inside or out.
std::expected<base::Fd, std::variant<std::error_code, LinkOnTheWay>> make_folder_beneath(
    int root, const std::string& relative) {
  base::Fd current(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return std::unexpected(os_error(errno));
  std::string prefix;
  for (std::size_t start = 0; start < relative.size();) {
    auto end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    prefix = prefix.empty() ? part : prefix + "/" + part;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    base::Fd next(::openat(current.get(), part.c_str(), kFlags));
    if (!next && errno == ENOENT) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(os_error(errno));
      next = base::Fd(::openat(current.get(), part.c_str(), kFlags));
    }
    if (!next) {
      const int err = errno;
      struct stat own {};
      if (::fstatat(current.get(), part.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(own.st_mode))
        return std::unexpected(LinkOnTheWay{prefix});
      return std::unexpected(os_error(err));
    }
    current = std::move(next);
  }
  return current;
}

struct Written {
  bool has_manifest = false;
};

std::expected<Written, McpError> write_file(const McpServer& server, const fs::path& folder,
                                            const std::string& normalised,
                                            const PluginWriteFileParams& params,
                                            const ManifestCheck* manifest) {
  const fs::path target = folder / normalised;
  const fs::path parent = target.parent_path();
  const std::string parent_relative = normalised.find('/') == std::string::npos
                                          ? std::string()
                                          : normalised.substr(0, normalised.rfind('/'));
  const std::string name = normalised.substr(normalised.rfind('/') + 1);
  auto cannot_create = [&](const std::error_code& ec) {
    return std::unexpected(
        internal_error("cannot create " + path_text(parent) + ": " + os_error_text(ec)));
  };

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cannot_create(ec);
  auto root = base::open_folder(folder);
  if (!root) return cannot_create(root.error());

  // An entry that calls the translator without a translation file reads raw keys; the
  // warning lands in the log after the start mark, so the outcome reports it.
  if (manifest && manifest->entry) {
    auto entry = file_view::read_beneath(root->get(), *manifest->entry);
    if (entry && entry->kind == file_view::BodyKind::kText &&
        entry->text.find(".t(") != std::string::npos &&
        !base::open_beneath(root->get(), "locales/en.json", O_PATH)) {
      plugins::write_plugin_log(
          server.data_root / "logs", params.id, "warn", "core",
          *manifest->entry +
              " calls app.t() but locales/en.json does not exist — t() returns the raw key until "
              "you write locales/en.json (a flat {\"key\": \"text\"} map) with plugin_write_file");
    }
  }

  auto dir = make_folder_beneath(root->get(), parent_relative);
  if (!dir) {
    if (const auto* link = std::get_if<LinkOnTheWay>(&dir.error())) {
      auto resolved = base::open_beneath(root->get(), link->component, O_PATH);
      if (!resolved && base::is_outside(resolved.error()))
        return std::unexpected(file_view::outside_error(params.path));
      return std::unexpected(invalid_params(
          "path \"" + params.path + "\" goes through the link \"" +
          base::lossy_utf8(link->component) +
          "\"; writes never follow a link in the plugin folder — write the file at its real "
          "path"));
    }
    return cannot_create(std::get<std::error_code>(dir.error()));
  }
  // A link in the file's place is replaced, never written through; one that leads out of
  // the folder is refused, so the write cannot be mistaken for an edit of its target.
  struct stat own {};
  if (::fstatat(dir->get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
    auto resolved = base::open_beneath(root->get(), normalised, O_PATH);
    if (!resolved && base::is_outside(resolved.error()))
      return std::unexpected(file_view::outside_error(params.path));
  }
  auto written = base::write_atomic_at(dir->get(), name, params.content, parent);
  if (!written) {
    const auto& error = written.error();
    const fs::path at(error.context);
    bool replacing = at == target || at == parent;
    return std::unexpected(internal_error(
        (replacing ? "cannot replace " + path_text(target) : "cannot write " + path_text(at)) +
        ": " + os_error_text(error.code)));
  }
  return Written{static_cast<bool>(base::open_beneath(root->get(), kManifest, O_PATH))};
}

}  // namespace

boost::asio::awaitable<std::expected<PluginReadResult, McpError>> plugin_read(
    CallContext ctx, PluginReadParams params) {
  auto valid = validate_plugin_id(params.id);
  if (!valid) co_return std::unexpected(std::move(valid).error());
  std::optional<std::string> narrowed;
  if (params.path) {
    auto normalised = validate_relative_path(*params.path);
    if (!normalised) co_return std::unexpected(std::move(normalised).error());
    narrowed = std::move(*normalised);
  }
  const McpServer& server = *ctx.server;
  auto work = [&]() -> std::expected<PluginReadResult, McpError> {
    auto folder = plugins::plugin_dir_for_id(server.supervisor, params.id);
    if (!folder)
      return std::unexpected(
          invalid_params("no plugin \"" + params.id + "\": not registered and no folder " +
                         path_text(server.data_root / "plugins" / params.id) + " exists"));
    auto fail = [&](const std::error_code& ec) {
      return std::unexpected(internal_error("cannot read plugin folder " + path_text(*folder) +
                                            ": " + os_error_text(ec)));
    };
    auto root = base::open_folder(*folder);
    if (!root) return fail(root.error());
    SourceWalk walk(root->get());
    std::expected<std::vector<FoundFile>, std::error_code> found;
    if (!narrowed) {
      found = walk.run(root->get(), "");
    } else {
      auto at = base::open_beneath(root->get(), *narrowed, O_PATH);
      if (!at) {
        if (base::is_outside(at.error()))
          return std::unexpected(file_view::outside_error(*params.path));
        return std::unexpected(invalid_params("cannot read " + path_text(*folder / *narrowed) +
                                              ": " + os_error_text(at.error())));
      }
      struct stat st {};
      if (::fstat(at->get(), &st) != 0) return fail(os_error(errno));
      if (S_ISDIR(st.st_mode)) {
        auto sub = base::open_beneath(root->get(), *narrowed, O_RDONLY | O_DIRECTORY);
        if (!sub) return fail(sub.error());
        found = walk.run(sub->get(), *narrowed);
      } else {
        auto one = walk.one(*narrowed);
        if (!one) return fail(one.error());
        found = std::vector<FoundFile>{};
        found->push_back(std::move(*one));
      }
    }
    if (!found) return fail(found.error());
    auto answer = fill_answer(root->get(), path_text(*folder), std::move(*found));
    if (!answer) return fail(answer.error());
    return std::move(*answer);
  };
  co_return co_await base::run_blocking(*ctx.runtime, std::move(work));
}

boost::asio::awaitable<std::expected<PluginWriteResult, McpError>> plugin_write_file(
    CallContext ctx, PluginWriteFileParams params) {
  auto valid = validate_plugin_id(params.id);
  if (!valid) co_return std::unexpected(std::move(valid).error());
  auto normalised = validate_relative_path(params.path);
  if (!normalised) co_return std::unexpected(std::move(normalised).error());
  const McpServer& server = *ctx.server;
  const fs::path folder = server.data_root / "plugins" / params.id;
  const fs::path target = folder / *normalised;
  const bool is_manifest = *normalised == kManifest;

  std::optional<ManifestCheck> manifest;
  if (is_manifest) {
    auto check = [&] { return check_manifest(folder, target, params); };
    auto checked = co_await base::run_blocking(*ctx.runtime, std::move(check));
    if (!checked) co_return std::unexpected(std::move(checked).error());
    manifest = std::move(*checked);
  }

  // Watch first, then the mark: every status of the restart this write causes is seen.
  auto watch = plugins::watch_status(server.supervisor.events(), params.id);
  // Held until the outcome is in, so that the bar confirms its checks of this start's tiles.
  auto checks = server.supervisor.events().request_checks(params.id);
  const std::uint64_t mark = plugin_reload::start_mark_now();

  // Each distinct complaint is written once while korvel runs; the start this write causes
  // reports its own again (see plugin_reload).
  plugins::forget_plugin_diagnostics(server.supervisor, params.id);
  auto write = [&] {
    return write_file(server, folder, *normalised, params, manifest ? &*manifest : nullptr);
  };
  auto written = co_await base::run_blocking(*ctx.runtime, std::move(write));
  if (!written) co_return std::unexpected(std::move(written).error());

  PluginWriteResult result;
  result.path = base::lossy_utf8(*normalised);
  result.bytes_written = Usize{params.content.size()};
  if (!written->has_manifest) {
    result.message = "wrote " + path_text(target) +
                     "; sibling stored, no korvel.json in this folder yet — write the manifest "
                     "LAST, that write starts the plugin and its reply is the test result";
    co_return result;
  }

  plugins::PluginSupervisor supervisor = server.supervisor;
  std::string id = params.id;
  // The folder watcher restarts the plugin by itself; without one this write must.
  std::optional<plugins::PluginStatus> known;
  const bool by_watcher = plugins::plugin_folder_watcher_running(supervisor);
  if (!by_watcher) {
    auto restarted = co_await plugins::restart_plugin(supervisor, id);
    if (!restarted) {
      log::debug("korvel_core::mcp::plugin_reload", "explicit restart after write failed",
                 {{"plugin", id}, {"error", restarted.error().message()}});
      // Switched off: no start follows, also for a folder the supervisor never loaded.
      if (restarted.error().kind == plugins::PluginActionError::Kind::kDeactivated)
        known = plugins::PluginStatus::kDeactivated;
    }
  }
  auto timings = plugin_reload::tool_timings();
  auto outcome = co_await plugin_reload::reload_and_wait(std::move(watch), server, *ctx.runtime, id,
                                                         mark, timings, known, by_watcher);
  result.message =
      "wrote " + path_text(target) + "; " + plugin_reload::describe_outcome(id, outcome);
  if (manifest && manifest->first_write)
    result.message +=
        " After final verification, follow plugin_guide(section=\"publishing\").offer.";
  result.reload = std::move(outcome);
  co_return result;
}

}  // namespace korvel::mcp::plugin_tools
