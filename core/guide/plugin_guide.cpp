/*
 * Builds the plugin_guide reply by checking the section name first and then adding, block by
 * block, the document members that section selects. Live host data and the stored template files
 * are mixed in where the section asks for them. The document is only read; changes are made to
 * copies inside the reply.
 */
#include "core/guide/plugin_guide.hpp"

#include <algorithm>
#include <cstdint>

#include "core/guide/documents.hpp"

namespace korvel::guide {

namespace {

using Json = nlohmann::json;

// Lists the names straight from kGuideSections, so the message follows that array when a section
// is added.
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

Json guide_runtime(const GuideHost& host) {
  Json services = host.desktop_services ? Json::array({"commands", "popups", "audio"})
                                        : Json::array({"commands"});
  return Json{{"services", std::move(services)}, {"availableProviders", host.available_providers}};
}

Json guide_template() {
  auto files = Json::array();
  for (const auto& file : template_files()) {
    files.push_back(Json{{"path", file.path}, {"content", file.content}});
  }
  return Json{{"note", kTemplateNote}, {"files", std::move(files)}};
}

std::expected<Json, GuideRefusal> plugin_guide_answer(const Json& guide,
                                                      const std::optional<std::string>& section,
                                                      const GuideHost& host) {
  // Only an absent section becomes "start"; an empty string stays empty and is refused.
  const std::string value = section.value_or("start");
  if (std::find(std::begin(kGuideSections), std::end(kGuideSections), value) ==
      std::end(kGuideSections)) {
    return std::unexpected(GuideRefusal{refusal_text(value)});
  }
  const bool all = value == "all";
  Json reply = Json::object();
  reply["version"] = document_version(guide);
  copy_member(guide, reply, "goldenPath");
  if (value == "start" || all) {
    copy_member(guide, reply, "terms");
    copy_member(guide, reply, "style");
  }
  // The index of sections belongs to "start" alone, so "all" leaves it out although it includes
  // the other start members.
  if (value == "start") copy_member(guide, reply, "sections");
  if (value == "start" || value == "capabilities" || all) {
    // contains() has to come first, because operator[] on a const object is undefined for a
    // missing key. The result is a copy, so adding the runtime block does not touch the shared
    // guide.
    Json capabilities =
        guide.is_object() && guide.contains("capabilities") ? guide["capabilities"] : Json(nullptr);
    // A document member that is not an object cannot hold the runtime block; it is replaced.
    if (!capabilities.is_object()) capabilities = Json::object();
    capabilities["runtime"] = guide_runtime(host);
    reply["capabilities"] = std::move(capabilities);
  }
  if (value == "manifest" || all) {
    copy_member(guide, reply, "manifest");
    // Calling an empty std::function would throw, so a host without a generator gets an empty
    // object.
    reply["manifestSchema"] = host.manifest_schema ? host.manifest_schema() : Json::object();
  }
  // Each name serves both as the section value and as the document key.
  for (const char* block : {"sdk", "storage", "lifecycle", "debugging", "publishing"}) {
    if (value == block || all) copy_member(guide, reply, block);
  }
  // Comes from the compiled-in files, not from `guide`, so it is present even when the document is
  // broken.
  if (value == "template" || all) reply["template"] = guide_template();
  return reply;
}

}  // namespace korvel::guide
