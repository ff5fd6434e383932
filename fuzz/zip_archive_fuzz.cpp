// A ZIP file the user chose: every entry checked, the plugin folder extracted into a scratch
// folder that is emptied after each input.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/store/archive.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(zip_archive) {
  namespace fs = std::filesystem;
  static const fs::path scratch = [] {
    std::string pattern = (fs::temp_directory_path() / "korvel-fuzz-zip-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  auto destination = scratch / "staging";
  auto result = korvel::store::catalog::extract_verified_archive(input, destination);
  if (!result) (void)result.error().message();
  std::error_code ec;
  fs::remove_all(destination, ec);
}
