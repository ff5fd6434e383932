#include "core/legal/terms.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::legal {

const std::string_view kTermsVersion = "2026-01-01";

bool terms_accepted(const std::filesystem::path& data_root) {
  std::ifstream in(data_root / "legal.json", std::ios::binary);
  if (!in) return false;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return false;
  auto version = record.find("termsVersion");
  if (version == record.end() || !version->is_string()) return false;
  return std::string_view(version->get_ref<const std::string&>()) >= kTermsVersion;
}

}  // namespace korvel::legal
