/*
 * Hands out the compiled-in texts and turns the JSON ones into values that later calls share. A
 * text passes through parse_bundled, which turns a parse failure into a log event and null, and
 * the result stays in a function-local static returned by reference. The class list is built from
 * the parsed contract and a short-lived parse of the census. The functions that read a document
 * accept null or a wrong shape, so a bad text shrinks an answer instead of raising an exception.
 */
#include "core/guide/documents.hpp"

#include <array>
#include <string>

#include "core/base/log.hpp"

namespace korvel::guide {

namespace detail {
// Without `extern` these lines would define empty constants local to this file, since a const at
// namespace scope has internal linkage by default.
extern const std::string_view kGuideJson;
extern const std::string_view kTemplateViews;
extern const std::string_view kTemplateLocaleEn;
extern const std::string_view kTemplateLocaleDe;
extern const std::string_view kTemplatePlugin;
extern const std::string_view kTemplateManifest;
extern const std::string_view kUiKitContractJson;
extern const std::string_view kKitClassesJson;
}  // namespace detail

namespace {
constexpr std::string_view kGuideTarget = "korvel_core::mcp::guide_tools";
constexpr std::string_view kUiKitTarget = "korvel_core::mcp::ui_kit_tools";
constexpr std::string_view kUiKitInvalid = "bundled ui-kit JSON is invalid";
}  // namespace

std::string_view guide_text() { return detail::kGuideJson; }
std::string_view ui_kit_contract_text() { return detail::kUiKitContractJson; }
std::string_view kit_classes_text() { return detail::kKitClassesJson; }

std::span<const TemplateFile> template_files() {
  // Static because the returned span points into this array and has to outlive the call.
  static const std::array<TemplateFile, 5> files = {{
      {"views.py", detail::kTemplateViews},
      {"locales/en.json", detail::kTemplateLocaleEn},
      {"locales/de.json", detail::kTemplateLocaleDe},
      {"plugin.py", detail::kTemplatePlugin},
      {"korvel.json", detail::kTemplateManifest},
  }};
  return files;
}

nlohmann::json parse_bundled(std::string_view text, std::string_view target,
                             std::string_view message, std::string_view what) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    const std::string error = e.what();
    if (what.empty())
      log::error(target, message, {{"error", error}});
    else
      log::error(target, message, {{"what", what}, {"error", error}});
    // Becomes JSON null, which the functions below read as a document without members.
    return nullptr;
  }
}

const nlohmann::json& builtin_guide() {
  // A null result is kept as well, so a broken text is not parsed or logged again on later calls.
  static const nlohmann::json guide =
      parse_bundled(guide_text(), kGuideTarget, "bundled plugin-guide/guide.json is invalid");
  return guide;
}

const nlohmann::json& builtin_ui_kit_contract() {
  static const nlohmann::json contract =
      parse_bundled(ui_kit_contract_text(), kUiKitTarget, kUiKitInvalid, "contract.json");
  return contract;
}

std::uint64_t document_version(const nlohmann::json& doc) {
  if (doc.is_object()) {
    auto it = doc.find("version");
    if (it != doc.end()) {
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      // Needed for values built in code, where a plain int is stored as signed; the parser stores
      // non-negative integers as unsigned. A signed 7 reads as 7, while -3, 1.5 or "7" fall
      // through to 1.
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    }
  }
  return 1;
}

void copy_member(const nlohmann::json& doc, nlohmann::json& reply, const char* key) {
  if (!doc.is_object()) return;
  auto it = doc.find(key);
  // Replaces a value already stored under `key`; when the document lacks the key, the reply is
  // left untouched.
  if (it != doc.end()) reply[key] = *it;
}

nlohmann::json class_list_of(const nlohmann::json& contract, const nlohmann::json& census) {
  auto list = nlohmann::json::array();
  // Loops over pointers, as a list of the values themselves would copy both documents.
  for (const auto* doc : {&contract, &census}) {
    if (!doc->is_object()) continue;
    auto it = doc->find("classes");
    if (it == doc->end() || !it->is_array()) continue;
    for (const auto& entry : *it) list.push_back(entry);
  }
  return list;
}

const nlohmann::json& builtin_class_list() {
  // The parsed census is a temporary that dies with this statement; class_list_of copies the
  // entries, so the list keeps no reference to it.
  static const nlohmann::json list = class_list_of(
      builtin_ui_kit_contract(),
      parse_bundled(kit_classes_text(), kUiKitTarget, kUiKitInvalid, "kit-classes.json"));
  return list;
}

}  // namespace korvel::guide
