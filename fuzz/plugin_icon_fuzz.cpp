// A plugin folder's icon: the first byte picks the file's name (and so its decoder), the rest
// is the file, written into a scratch folder.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/plugins/package/icon.hpp"
#include "fuzz/fuzz_target.hpp"

KORVEL_FUZZ_TARGET(plugin_icon) {
  namespace fs = std::filesystem;
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "korvel-fuzz-icon-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  static constexpr std::array<std::string_view, 5> kNames{"icon.png", "icon.jpg", "icon.jpeg",
                                                          "icon.ico", "icon.webp"};
  if (input.empty()) return;
  auto name = kNames[static_cast<unsigned char>(input[0]) % kNames.size()];
  for (auto other : kNames) fs::remove(folder / other);
  {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(input.data() + 1, static_cast<std::streamsize>(input.size() - 1));
  }
  korvel::plugins::LoadedPlugin loaded;
  korvel::plugins::load_plugin_icon(folder, loaded);
}
