// Writes the settings schema and the plugin manifest schema as one JSON object, {"settings":
// …, "manifest": …}, into the file its argument names, for the generated documentation.
// With `--values OUT.json` it writes the table of what each settings value accepts instead,
// the pages' copy (shell/src/state/setting-values.json).
#include <cstdio>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config/schema.hpp"
#include "core/config/values.hpp"
#include "core/plugins/package/manifest.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--values") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << korvel::config::setting_values_document().dump(2) << '\n';
    return out.good() ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_schemas OUT.json | dump_schemas --values OUT.json\n");
    return 2;
  }
  const nlohmann::json both = {{"settings", korvel::config::config_schema_document()},
                               {"manifest", korvel::plugins::manifest_schema()}};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << both.dump(1) << '\n';
  return out.good() ? 0 : 1;
}
