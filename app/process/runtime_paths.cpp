/*
 * Finds korvel's home, data root, uv program and own executable from the environment and the file
 * system. Nothing is cached or created, so each call looks afresh.
 */
#include "app/process/runtime_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvel::app::runtime_paths {

std::expected<std::filesystem::path, ProcessError> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, and 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and result is null in that case. pw_dir
  // points into buf, so it is copied into a path before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_dir && *result->pw_dir)
    return std::filesystem::path(result->pw_dir);
  return std::unexpected(ProcessError::of(ProcessError::Code::kNoHome));
}

std::expected<std::filesystem::path, ProcessError> data_root() {
  return KORVEL_TRY(home_dir()) / ".korvel";
}

std::optional<std::filesystem::path> resolve_uv(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable) {
  // The override is returned without a check that the file exists, ahead of both candidates.
  if (const char* uv = std::getenv("KORVEL_UV"); uv && *uv) return std::filesystem::path(uv);
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "tools" / "uv");
  if (executable && executable->has_parent_path())
    candidates.push_back(executable->parent_path() / "uv");
  for (const auto& c : candidates) {
    // With an error_code, a candidate that cannot be examined counts as no match instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

bool in_build_tree(const std::filesystem::path& executable) {
  std::error_code ec;
  return std::filesystem::is_directory(executable.parent_path() / "resources", ec);
}

std::expected<std::filesystem::path, ProcessError> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(ProcessError::of(ProcessError::Code::kNoExecutable, {}, ec.message()));
  return p;
}

}  // namespace korvel::app::runtime_paths
