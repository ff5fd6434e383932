/*
 * Answers a ui_kit call in one of three modes: an index when neither sections nor classes are
 * given, a lookup of exact class names, or the requested sections. check() refuses malformed
 * requests first, and the later code relies on what it has ruled out. The class part is worked out
 * before the other members, because an unknown class name ends the call with a refusal. The
 * contract supplies the fixed members, while classes and tokens come from callbacks in
 * UiKitSources that may be unset.
 */
#include "core/guide/ui_kit.hpp"

#include "core/guide/documents.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace korvel::guide {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kSeparator = " \u2014 ";

// A template so that it takes both vectors and constant arrays. An empty range yields an empty
// string, and "a" and "b" yield "a, b".
template <typename Range>
std::string joined(const Range& items) {
  std::string text;
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ", ";
    text += item;
    first = false;
  }
  return text;
}

// Compares exactly, so "Icons" does not match "icons".
template <typename Range>
bool holds(const Range& range, std::string_view value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

// The pointer refers into `doc` and is valid only as long as that value lives unchanged. Null
// means the key is absent or `doc` is not an object; a member holding JSON null still yields a
// pointer.
const Json* member(const Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

// Keeps the key in the compact forms even when the contract has no text for it.
Json text_or_null(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? *value : Json(nullptr);
}

// Returns the first problem found, or nothing when the request can go ahead. Unknown class names
// are not caught here, because that takes the class list; ui_kit_answer reports them itself.
std::optional<UiKitRefusal> check(const UiKitRequest& request) {
  if (request.sections && request.classes) {
    return UiKitRefusal{"sections and classes are alternative ui_kit lookups; pass only one"};
  }
  if (request.sections) {
    const auto& sections = *request.sections;
    // An empty list is refused and not read as a request for the index; only leaving `sections`
    // out selects that.
    if (sections.empty() || sections.size() > kUiKitMaxSections) {
      return UiKitRefusal{"sections must contain between 1 and " +
                          std::to_string(kUiKitMaxSections) + " entries"};
    }
    // ["all"] passes and ["all", "icons"] does not, so later code can take "all" to be the only
    // entry.
    if (sections.size() > 1 && holds(sections, "all")) {
      return UiKitRefusal{
          "sections cannot combine all with another section; all alone is the complete "
          "contract"};
    }
    // Gathers the unknown names so that one refusal reports them together, in the order they were
    // asked for.
    std::vector<std::string> unknown;
    for (const auto& name : sections) {
      if (!holds(kUiKitSectionNames, name) && !holds(kUiKitCategories, name))
        unknown.push_back(name);
    }
    if (!unknown.empty()) {
      return UiKitRefusal{"unknown section(s) " + joined(unknown) + "; expected one of " +
                          joined(kUiKitSectionNames) +
                          ", or a class category: " + joined(kUiKitCategories)};
    }
  }
  if (request.classes && request.classes->empty()) {
    return UiKitRefusal{"classes must contain at least one exact class name"};
  }
  return std::nullopt;
}

// "<hook> — <what up to its first full stop followed by a space>".
Json compact_behaviour(const Json& full) {
  Json hooks = Json::array();
  // add_indexed has already checked that `hooks` is an array; operator[] on a const object needs
  // the key to exist.
  for (const auto& entry : full["hooks"]) {
    const Json* hook = member(entry, "hook");
    const Json* what = member(entry, "what");
    // An entry without both texts is dropped and the rest are kept.
    if (!hook || !what || !hook->is_string() || !what->is_string()) continue;
    const auto& text = what->get_ref<const std::string&>();
    // "Opens a menu. Closes on Esc." is cut to "Opens a menu". When no ". " is found, find returns
    // npos and substr keeps the whole text, so a lone "Opens a menu." keeps its full stop.
    hooks.push_back(hook->get<std::string>() + std::string(kSeparator) +
                    text.substr(0, text.find(". ")));
  }
  return Json{{"what", text_or_null(full, "what")},
              {"stateNote", text_or_null(full, "stateNote")},
              {"hooks", std::move(hooks)},
              {"fullExamples", "ui_kit(sections=[\"behaviour\"]) for the markup of each hook"}};
}

// Works like compact_behaviour, but keeps the purpose whole instead of cutting it at the first
// sentence.
Json compact_cover_layouts(const Json& full) {
  Json layouts = Json::array();
  for (const auto& entry : full["layouts"]) {
    const Json* id = member(entry, "id");
    const Json* purpose = member(entry, "purpose");
    if (!id || !purpose || !id->is_string() || !purpose->is_string()) continue;
    layouts.push_back(id->get<std::string>() + std::string(kSeparator) +
                      purpose->get<std::string>());
  }
  return Json{
      {"what", text_or_null(full, "what")},
      {"layouts", std::move(layouts)},
      {"full", "ui_kit(sections=[\"coverLayouts\"]) for markup, animation and sizing notes"}};
}

// The full member when named, else its compact form when the contract's member has the
// list the compact form is built from.
void add_indexed(const Json& contract, Json& reply, const char* key, const char* list, bool named,
                 Json (*compact)(const Json&)) {
  const Json* full = member(contract, key);
  if (!full) return;
  if (named) {
    reply[key] = *full;
    return;
  }
  // A member of another shape is left out of the short form, though naming the section still
  // returns it as it is. contains() comes first because operator[] on a const object needs an
  // existing key.
  if (full->is_object() && full->contains(list) && (*full)[list].is_array())
    reply[key] = compact(*full);
}

Json index_object(const Json& contract) {
  Json snippets = Json::array();
  if (const Json* all = member(contract, "snippets"); all && all->is_object()) {
    // Only the names go into the index, not the snippets themselves; nlohmann::json iterates an
    // object's keys in sorted order.
    for (const auto& [name, value] : all->items()) snippets.push_back(name);
  }
  const Json* sections = member(contract, "sections");
  return Json{
      {"how",
       "Pass sections (1-4 names below, or a class category) for the full text of those parts, "
       "or classes for exact class names. A build starts with "
       "ui_kit(sections=[\"coverLayouts\",\"bestPractices\",\"<category>\",\"snippets\"])."},
      {"sections", sections ? *sections : Json(nullptr)},
      {"snippets", std::move(snippets)}};
}

}  // namespace

std::expected<Json, UiKitRefusal> ui_kit_answer(const Json& contract, const UiKitRequest& request,
                                                const UiKitSources& sources) {
  // Has to come before the modes are derived, since they assume that sections and classes are not
  // both set.
  if (auto refusal = check(request)) return std::unexpected(std::move(*refusal));

  const bool index_mode = !request.sections && !request.classes;
  const bool lookup_mode = request.classes.has_value();
  // A named vector, so that `sections` below can refer to it when the request has none; named() is
  // then false for any name.
  const std::vector<std::string> none;
  const auto& sections = request.sections ? *request.sections : none;
  const auto named = [&](std::string_view name) { return holds(sections, name); };
  const bool everything = named("all");
  // A section-driven member: wanted with "all", its own name or one of its companions.
  const auto wanted = [&](std::initializer_list<std::string_view> names) {
    if (everything) return true;
    return std::any_of(names.begin(), names.end(), named);
  };

  Json reply = Json::object();
  reply["version"] = document_version(contract);

  std::optional<Json> classes;
  if (lookup_mode) {
    // Static, so that `list` can refer to it for the rest of the call.
    static const Json kNoClasses = Json::array();
    const Json& list = sources.class_list ? sources.class_list() : kNoClasses;
    Json found = Json::array();
    std::vector<std::string> missing;
    for (const auto& name : *request.classes) {
      // Results follow the order of the request, and a name asked for twice is returned twice. If
      // the list holds a name more than once, the first entry wins.
      auto it = std::find_if(list.begin(), list.end(), [&](const Json& entry) {
        const Json* n = member(entry, "name");
        return n && n->is_string() && n->get_ref<const std::string&>() == name;
      });
      if (it == list.end())
        missing.push_back(name);
      else
        found.push_back(*it);
    }
    // One unknown name refuses the whole lookup, even when the others were found.
    if (!missing.empty()) {
      return std::unexpected(UiKitRefusal{
          "unknown UI-kit class name(s): " + joined(missing) +
          "; names are exact and omit the leading dot \u2014 use sections=[\"classes\"] or a "
          "category section to discover them"});
    }
    classes = std::move(found);
  } else if (!index_mode) {
    // The order of these branches sets which request wins: "all" takes the contract's own classes,
    // "classes" takes the full list from the source, and only then do categories narrow it. Asking
    // for "classes" with a category therefore returns the full list.
    if (everything) {
      if (const Json* core = member(contract, "classes")) classes = *core;
    } else if (named("classes")) {
      classes = sources.class_list ? sources.class_list() : Json::array();
    } else if (std::any_of(std::begin(kUiKitCategories), std::end(kUiKitCategories), named)) {
      Json slice = Json::array();
      if (sources.class_list) {
        for (const auto& entry : sources.class_list()) {
          const Json* category = member(entry, "category");
          // Filters by walking the class list, so entries keep the list's order and appear once
          // even if a category was requested twice.
          if (category && category->is_string() && named(category->get_ref<const std::string&>()))
            slice.push_back(entry);
        }
      }
      // Set even when nothing matched, so a category request answers with an empty array; an unset
      // optional means the reply has no classes member.
      classes = std::move(slice);
    }
  }

  if (index_mode) reply["sections"] = index_object(contract);
  copy_member(contract, reply, "designRules");
  const bool sections_mode = !index_mode && !lookup_mode;
  if (sections_mode && wanted({"bestPractices"})) copy_member(contract, reply, "bestPractices");
  if (sections_mode && wanted({"tokens"})) {
    // Without a token source the member is still present, as an empty object.
    reply["tokens"] = sources.active_tokens ? sources.active_tokens() : Json::object();
    reply["tokenContract"] = kTokenContract;
  }
  if (classes) reply["classes"] = std::move(*classes);
  // The category descriptions go along with any class list, and with the index, where the caller
  // still has to choose a category.
  if (index_mode || reply.contains("classes")) copy_member(contract, reply, "classCategories");
  // Tests named() and not wanted(), so the index, a class lookup and "all" get the compact form;
  // only the section's own name brings the full text.
  add_indexed(contract, reply, "behaviour", "hooks", sections_mode && named("behaviour"),
              compact_behaviour);
  add_indexed(contract, reply, "coverLayouts", "layouts", sections_mode && named("coverLayouts"),
              compact_cover_layouts);
  if (sections_mode) {
    struct Rider {
      const char* key;
      std::initializer_list<std::string_view> by;
    };
    // A member is copied when any name in its list was requested. ["icons"] brings icons,
    // iconsUsage and charts, while ["sanitizer"] brings sanitizer, media, formContract and
    // branding. Row order does not show in the reply, as nlohmann::json keeps object keys sorted.
    const Rider riders[] = {
        {"icons", {"icons"}},
        {"iconsUsage", {"icons"}},
        {"charts", {"charts", "icons", "data"}},
        {"sanitizer", {"sanitizer"}},
        {"media", {"media", "sanitizer", "content"}},
        {"formContract", {"formContract", "sanitizer", "forms"}},
        {"branding", {"branding", "sanitizer", "conventions"}},
        {"conventions", {"conventions"}},
        {"renderTargets", {"renderTargets", "conventions"}},
        {"tileChrome", {"tileChrome", "conventions"}},
        {"snippets", {"snippets"}},
    };
    for (const auto& rider : riders) {
      if (wanted(rider.by)) copy_member(contract, reply, rider.key);
    }
  }
  // Added outside the mode checks, like designRules, so an accepted call in any mode carries it if
  // the contract has it.
  copy_member(contract, reply, "tileSizing");
  return reply;
}

}  // namespace korvel::guide
