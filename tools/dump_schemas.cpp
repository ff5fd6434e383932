// Writes the settings schema and the plugin manifest schema as one JSON object, {"settings":
// …, "manifest": …}, into the file its argument names, for the generated documentation.
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/config/schema.hpp"
#include "core/plugins/package/manifest.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_schemas OUT.json\n");
    return 2;
  }
  const nlohmann::json both = {{"settings", korvel::config::config_schema_document()},
                               {"manifest", korvel::plugins::manifest_schema()}};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << both.dump(1) << '\n';
  return out.good() ? 0 : 1;
}
