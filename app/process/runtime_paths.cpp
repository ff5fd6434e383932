#include "app/process/runtime_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvel::app::runtime_paths {

std::expected<std::filesystem::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_dir && *result->pw_dir)
    return std::filesystem::path(result->pw_dir);
  return std::unexpected(std::string("could not determine home directory"));
}

std::expected<std::filesystem::path, std::string> data_root() {
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".korvel";
}

std::optional<std::filesystem::path> resolve_uv(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable) {
  if (const char* uv = std::getenv("KORVEL_UV"); uv && *uv) return std::filesystem::path(uv);
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "tools" / "uv");
  if (executable && executable->has_parent_path())
    candidates.push_back(executable->parent_path() / "uv");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

}  // namespace korvel::app::runtime_paths
