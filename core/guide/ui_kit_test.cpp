/*
 * Pins the replies of ui_kit_answer request by request: which refusal wins, which members a mode
 * brings, when a part is compact or full, and where classes and tokens come from. Checks of the
 * built-in documents mostly go through ask(), which pairs the built-in contract with
 * builtin_sources(); the rest pass a contract or sources of their own. Two tests are tables with
 * the expected result beside each request. The behaviour, cover and class list checks derive what
 * they expect from the contract itself, so rewording it does not break them.
 */
#include "core/guide/ui_kit.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/guide/documents.hpp"

namespace korvel::guide {
namespace {

using Json = nlohmann::json;
using Names = std::vector<std::string>;

// Takes the top-level names only; values are ignored and the set sorts the names, so member order
// plays no part in a comparison.
std::set<std::string> member_keys(const Json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// The accent is fixed here so that no reply depends on the theme chosen in the settings.
UiKitSources builtin_sources() {
  return UiKitSources{builtin_class_list, [] { return Json{{"--kv-accent", "#3b82f6"}}; }};
}

// An absent list and an empty one are different requests: ask(std::nullopt) gives the index, while
// ask(Names{}) is refused for its count.
std::expected<Json, UiKitRefusal> ask(std::optional<Names> sections,
                                      std::optional<Names> classes = std::nullopt) {
  return ui_kit_answer(builtin_ui_kit_contract(), UiKitRequest{sections, classes},
                       builtin_sources());
}

// Several rows break two rules at once, and the expected message shows which check comes first.
// Names{"Madeup", "all"} holds an unknown name and also combines all with another section; the
// combination is what gets reported, so that check has to precede the name lookup.
TEST(UiKit, RefusalsComeInTheirOrder) {
  // Written out by hand, so adding, renaming or reordering an entry of kUiKitSectionNames or
  // kUiKitCategories has to be matched here.
  const std::string expected_list =
      "; expected one of all, bestPractices, coverLayouts, snippets, behaviour, conventions, "
      "sanitizer, media, formContract, branding, renderTargets, tileChrome, charts, icons, "
      "tokens, classes, or a class category: actions, content, data, disclosure, feedback, "
      "forms, layout, overlays";
  const std::string both = "sections and classes are alternative ui_kit lookups; pass only one";
  const std::string count = "sections must contain between 1 and 4 entries";
  const std::string with_all =
      "sections cannot combine all with another section; all alone is the complete contract";
  struct Case {
    const char* what;
    std::optional<Names> sections;
    std::optional<Names> classes;
    std::string message;
  };
  // The row with five sections uses valid names, so only the count can fail. Matching is exact:
  // Icons is unknown and listed twice because it was asked for twice, while the valid icons
  // between them is left out. In the same way kv-stack is missing from the class refusal and
  // .kv-row appears with its dot.
  const Case cases[] = {
      {"both, even with an empty class list", Names{"icons"}, Names{}, both},
      {"both before the count", Names{}, Names{"kv-stack"}, both},
      {"no section", Names{}, std::nullopt, count},
      {"five sections", Names{"icons", "media", "charts", "tokens", "snippets"}, std::nullopt,
       count},
      {"all with another", Names{"all", "icons"}, std::nullopt, with_all},
      {"all with an unknown name", Names{"Madeup", "all"}, std::nullopt, with_all},
      {"unknown names, in request order with repeats", Names{"Icons", "madeUp", "icons", "Icons"},
       std::nullopt, "unknown section(s) Icons, madeUp, Icons" + expected_list},
      {"no class", std::nullopt, Names{}, "classes must contain at least one exact class name"},
      {"unknown classes and a leading dot", std::nullopt, Names{"kv-stack", "kv-nope", ".kv-row"},
       "unknown UI-kit class name(s): kv-nope, .kv-row; names are exact and omit the leading dot "
       "\u2014 use sections=[\"classes\"] or a category section to discover them"},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.sections, c.classes);
    // Ends the test before error() is read, which is not permitted on an expected that holds a
    // value.
    ASSERT_FALSE(reply.has_value()) << c.what;
    EXPECT_EQ(reply.error().message, c.message) << c.what;
  }
}

TEST(UiKit, EachModeCarriesItsMembersAndRiders) {
  // Members present in every successful reply from the built-in contract. The rows below list only
  // what comes on top, which is why coverLayouts has an empty set and behaviour is not repeated as
  // an extra.
  const std::set<std::string> always = {"version", "designRules", "behaviour", "coverLayouts",
                                        "tileSizing"};
  struct Case {
    std::optional<Names> sections;
    std::optional<Names> classes;
    std::set<std::string> extra;
  };
  // A section can bring riders that were not asked for: icons also yields iconsUsage and charts,
  // and forms, a class category, also yields formContract.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"sections", "classCategories"}},
      {Names{"coverLayouts"}, std::nullopt, {}},
      {Names{"forms"}, std::nullopt, {"classes", "classCategories", "formContract"}},
      {Names{"data"}, std::nullopt, {"classes", "classCategories", "charts"}},
      {Names{"content"}, std::nullopt, {"classes", "classCategories", "media"}},
      {Names{"overlays", "actions"}, std::nullopt, {"classes", "classCategories"}},
      {Names{"icons"}, std::nullopt, {"icons", "iconsUsage", "charts"}},
      {Names{"sanitizer"}, std::nullopt, {"sanitizer", "media", "formContract", "branding"}},
      {Names{"conventions"},
       std::nullopt,
       {"conventions", "renderTargets", "tileChrome", "branding"}},
      {Names{"tokens"}, std::nullopt, {"tokens", "tokenContract"}},
      {Names{"bestPractices", "snippets", "behaviour"},
       std::nullopt,
       {"bestPractices", "snippets"}},
      {Names{"all"},
       std::nullopt,
       {"bestPractices", "tokens", "tokenContract", "classes", "classCategories", "icons",
        "iconsUsage", "charts", "sanitizer", "media", "formContract", "branding", "conventions",
        "renderTargets", "tileChrome", "snippets"}},
      {std::nullopt, Names{"kv-stack"}, {"classes", "classCategories"}},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.sections, c.classes);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    auto expected = always;
    expected.insert(c.extra.begin(), c.extra.end());
    // Set equality works in both directions: a rider that goes missing fails, and so does a member
    // that slips in.
    EXPECT_EQ(member_keys(*reply), expected)
        << (c.sections ? c.sections->front() : "(lookup/index)");
  }
}

// Asking for all does not count as naming a section here: its coverLayouts equals the compact form
// of the index, and only the request for coverLayouts returns the contract's full part.
TEST(UiKit, BehaviourAndCoversAreFullOnlyWhenNamed) {
  const Json& contract = builtin_ui_kit_contract();
  auto index = ask(std::nullopt);
  auto covers = ask(Names{"coverLayouts"});
  auto all = ask(Names{"all"});
  ASSERT_TRUE(index && covers && all);
  EXPECT_EQ((*covers)["coverLayouts"], contract["coverLayouts"]);
  EXPECT_EQ((*all)["coverLayouts"], (*index)["coverLayouts"]);
  EXPECT_EQ((*all)["behaviour"], (*covers)["behaviour"]);
  const Json& hooks = (*index)["behaviour"]["hooks"];
  // Equal sizes also require every built-in hook to be well formed, since the compact form drops
  // malformed ones.
  ASSERT_EQ(hooks.size(), contract["behaviour"]["hooks"].size());
  // One line per hook: the hook, the separator and the first sentence of its text.
  const Json& first = contract["behaviour"]["hooks"][0];
  // The cut falls before the first full stop followed by a space, so the stop itself is lost.
  // Without one, find gives npos and substr keeps the whole text.
  const std::string what = first["what"];
  EXPECT_EQ(hooks[0],
            first["hook"].get<std::string>() + " \u2014 " + what.substr(0, what.find(". ")));
  EXPECT_EQ((*index)["coverLayouts"]["layouts"][0],
            contract["coverLayouts"]["layouts"][0]["id"].get<std::string>() + " \u2014 " +
                contract["coverLayouts"]["layouts"][0]["purpose"].get<std::string>());
}

// Of the three hooks, data-kv-b has no text and is dropped, "Does a. Then b." shrinks to "Does a",
// and "No stop" stays whole. Missing what and stateNote become null, but a layouts value that is
// not a list removes coverLayouts altogether.
TEST(UiKit, CompactFormsSkipMalformedEntries) {
  const Json contract = {
      {"behaviour",
       {{"hooks",
         {{{"hook", "data-kv-a"}, {"what", "Does a. Then b."}},
          {{"hook", "data-kv-b"}},
          {{"hook", "data-kv-c"}, {"what", "No stop"}}}}}},
      {"coverLayouts", {{"what", "covers"}, {"layouts", "not a list"}}},
  };
  // Both source functions are empty, and calling either would throw std::bad_function_call, so
  // this also shows that the index needs neither.
  auto reply = ui_kit_answer(contract, UiKitRequest{}, UiKitSources{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(
      (*reply)["behaviour"],
      (Json{{"what", nullptr},
            {"stateNote", nullptr},
            {"hooks", {"data-kv-a \u2014 Does a", "data-kv-c \u2014 No stop"}},
            {"fullExamples", "ui_kit(sections=[\"behaviour\"]) for the markup of each hook"}}));
  EXPECT_FALSE(reply->contains("coverLayouts"));
}

TEST(UiKit, ClassesPerModeDrawOnTheRightList) {
  const Json& contract = builtin_ui_kit_contract();
  const Json& list = builtin_class_list();
  auto every = ask(Names{"classes"});
  auto core = ask(Names{"all"});
  auto forms = ask(Names{"forms"});
  auto lookup = ask(std::nullopt, Names{"kv-row", "kv-bento", "kv-row"});
  ASSERT_TRUE(every && core && forms && lookup);
  EXPECT_EQ((*every)["classes"], list);
  EXPECT_EQ((*core)["classes"], contract["classes"]);
  // Without this the two checks above could pass on identical lists and would not tell the sources
  // apart.
  EXPECT_GT(list.size(), contract["classes"].size());
  // A category slice holds the core and the census entries of that category, in list order.
  Json slice = Json::array();
  for (const auto& entry : list)
    if (entry["category"] == "forms") slice.push_back(entry);
  EXPECT_EQ((*forms)["classes"], slice);
  const auto& found = (*lookup)["classes"];
  // Indexing a const JSON array past its end is undefined, so the size is settled first. The
  // results follow the request's order and keep its repeats.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0]["name"], "kv-row");
  EXPECT_EQ(found[1]["name"], "kv-bento");
  EXPECT_EQ(found[2], found[0]);
}

TEST(UiKit, TokensAreReadOnEveryCall) {
  std::string accent = "#111111";
  // The lambda captures accent by reference, so the assignment between the two calls is visible to
  // the second one; a reply built from remembered tokens would still show #111111.
  UiKitSources sources{builtin_class_list, [&] { return Json{{"--kv-accent", accent}}; }};
  // The trailing {} is an absent classes list, not an empty one, which would be refused as giving
  // both parameters.
  auto before =
      ui_kit_answer(builtin_ui_kit_contract(), UiKitRequest{Names{"tokens"}, {}}, sources);
  accent = "#222222";
  auto after = ui_kit_answer(builtin_ui_kit_contract(), UiKitRequest{Names{"tokens"}, {}}, sources);
  ASSERT_TRUE(before && after);
  EXPECT_EQ((*before)["tokens"]["--kv-accent"], "#111111");
  EXPECT_EQ((*after)["tokens"]["--kv-accent"], "#222222");
  EXPECT_EQ((*after)["tokenContract"], std::string(kTokenContract));
}

// With no contract the index shrinks to version, which falls back to 1, and sections, whose inner
// list is null while its snippets are an empty array.
TEST(UiKit, ANullContractStillAnswers) {
  auto index = ui_kit_answer(Json(nullptr), UiKitRequest{}, UiKitSources{});
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(member_keys(*index), (std::set<std::string>{"version", "sections"}));
  EXPECT_EQ((*index)["version"], 1);
  EXPECT_TRUE((*index)["sections"]["sections"].is_null());
  EXPECT_EQ((*index)["sections"]["snippets"], Json::array());
  auto lookup = ui_kit_answer(Json(nullptr), UiKitRequest{{}, Names{"kv-row"}},
                              UiKitSources{[]() -> const Json& {
                                // The source returns a reference, so the array has to outlive the
                                // call. The lambda's explicit return type matters too: without it
                                // the lambda would return a copy, and the reference would dangle.
                                static const Json empty = Json::array();
                                return empty;
                              }});
  ASSERT_FALSE(lookup.has_value());
}

}  // namespace
}  // namespace korvel::guide
