#include "core/guide/plugin_guide.hpp"

#include <algorithm>
#include <cstdint>

#include "core/guide/documents.hpp"

namespace korvel::guide {

namespace {

using nlohmann::json;

// The document's `version` when it is a non-negative integer, else 1.
std::uint64_t document_version(const json& doc) {
  if (doc.is_object()) {
    auto it = doc.find("version");
    if (it != doc.end()) {
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    }
  }
  return 1;
}

// Copies `key` from the document into the reply when the document has it.
void copy_member(const json& doc, json& reply, const char* key) {
  if (!doc.is_object()) return;
  auto it = doc.find(key);
  if (it != doc.end()) reply[key] = *it;
}

std::string refusal_text(std::string_view value) {
  std::string text = "unknown section \"" + std::string(value) + "\"; expected one of ";
  bool first = true;
  for (auto name : kGuideSections) {
    if (!first) text += ", ";
    text += name;
    first = false;
  }
  return text;
}

}  // namespace

json guide_runtime(const GuideHost& host) {
  json services = host.desktop_services ? json::array({"commands", "popups", "audio"})
                                        : json::array({"commands"});
  return json{{"services", std::move(services)}, {"availableProviders", host.available_providers}};
}

json guide_template() {
  auto files = json::array();
  for (const auto& file : template_files()) {
    files.push_back(json{{"path", file.path}, {"content", file.content}});
  }
  return json{{"note", kTemplateNote}, {"files", std::move(files)}};
}

std::expected<json, GuideRefusal> plugin_guide_answer(const json& guide,
                                                      const std::optional<std::string>& section,
                                                      const GuideHost& host) {
  const std::string value = section.value_or("start");
  if (std::find(std::begin(kGuideSections), std::end(kGuideSections), value) ==
      std::end(kGuideSections)) {
    return std::unexpected(GuideRefusal{refusal_text(value)});
  }
  const bool all = value == "all";
  json reply = json::object();
  reply["version"] = document_version(guide);
  copy_member(guide, reply, "goldenPath");
  if (value == "start" || all) {
    copy_member(guide, reply, "terms");
    copy_member(guide, reply, "style");
  }
  if (value == "start") copy_member(guide, reply, "sections");
  if (value == "start" || value == "capabilities" || all) {
    json capabilities =
        guide.is_object() && guide.contains("capabilities") ? guide["capabilities"] : json(nullptr);
    // A document member that is not an object cannot hold the runtime block; it is replaced.
    if (!capabilities.is_object()) capabilities = json::object();
    capabilities["runtime"] = guide_runtime(host);
    reply["capabilities"] = std::move(capabilities);
  }
  if (value == "manifest" || all) {
    copy_member(guide, reply, "manifest");
    reply["manifestSchema"] = host.manifest_schema ? host.manifest_schema() : json::object();
  }
  for (const char* block : {"sdk", "storage", "lifecycle", "debugging", "publishing"}) {
    if (value == block || all) copy_member(guide, reply, block);
  }
  if (value == "template" || all) reply["template"] = guide_template();
  return reply;
}

}  // namespace korvel::guide
