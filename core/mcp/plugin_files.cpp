#include "core/mcp/plugin_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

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

// The code folder's walk. Real folders are entered as they come; a folder reached through
// a link only when it resolves inside and was not walked yet, so the walk ends even where
// links point back up the tree.
class SourceWalk {
 public:
  explicit SourceWalk(int root) : root_(root) {}

  std::expected<std::vector<PluginFileOut>, std::error_code> run() {
    struct stat st {};
    if (::fstat(root_, &st) != 0) return std::unexpected(os_error(errno));
    visited_.insert({st.st_dev, st.st_ino});
    if (auto walked = walk(root_, ""); !walked) return std::unexpected(walked.error());
    return std::move(files_);
  }

 private:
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
      PluginFileOut file;
      file.path = base::lossy_utf8(relative);
      file.size = static_cast<std::uint64_t>(own.st_size);
      bool readable = S_ISREG(own.st_mode);
      if (S_ISLNK(own.st_mode)) {
        // Out of the folder, dangling or looping: listed, never followed.
        auto target = base::open_beneath(root_, relative, O_PATH);
        struct stat seen {};
        if (target && ::fstat(target->get(), &seen) == 0) {
          if (S_ISDIR(seen.st_mode)) {
            if (!visited_.insert({seen.st_dev, seen.st_ino}).second) continue;
            auto sub = base::open_beneath(root_, relative, O_RDONLY | O_DIRECTORY);
            if (!sub) return std::unexpected(sub.error());
            if (auto walked = walk(sub->get(), relative); !walked) return walked;
            continue;
          }
          readable = S_ISREG(seen.st_mode);
        }
      }
      if (readable) {
        auto body = file_view::read_beneath(root_, relative);
        if (!body) return std::unexpected(body.error());
        file_view::fill_content(file, std::move(*body));
      }
      files_.push_back(std::move(file));
    }
    return {};
  }

  int root_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<PluginFileOut> files_;
};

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

// Opens (creating what is missing) the folder `relative` beneath `root`, one component at a
// time, each looked up beneath the root again so that no link on the way leads out.
std::expected<base::Fd, std::error_code> make_folder_beneath(int root,
                                                             const std::string& relative) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < relative.size();) {
    auto end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  std::string prefix;
  base::Fd current(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return std::unexpected(os_error(errno));
  for (const auto& part : parts) {
    std::string next = prefix.empty() ? part : prefix + "/" + part;
    auto opened = base::open_beneath(root, next, O_RDONLY | O_DIRECTORY);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(os_error(errno));
      opened = base::open_beneath(root, next, O_RDONLY | O_DIRECTORY);
    }
    if (!opened) return std::unexpected(opened.error());
    current = std::move(*opened);
    prefix = std::move(next);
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
    if (base::is_outside(dir.error()))
      return std::unexpected(file_view::outside_error(params.path));
    return cannot_create(dir.error());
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
    CallContext ctx, PluginIdParams params) {
  auto valid = validate_plugin_id(params.id);
  if (!valid) co_return std::unexpected(std::move(valid).error());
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
    auto files = SourceWalk(root->get()).run();
    if (!files) return fail(files.error());
    std::ranges::stable_sort(*files, {}, &PluginFileOut::path);
    return PluginReadResult{path_text(*folder), std::move(*files)};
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
  if (!plugins::plugin_folder_watcher_running(supervisor)) {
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
                                                         mark, timings, known);
  result.message =
      "wrote " + path_text(target) + "; " + plugin_reload::describe_outcome(id, outcome);
  if (manifest && manifest->first_write)
    result.message +=
        " After final verification, follow plugin_guide(section=\"publishing\").offer.";
  result.reload = std::move(outcome);
  co_return result;
}

}  // namespace korvel::mcp::plugin_tools
