/*
 * Exercises the `plugin_guide` and `ui_kit` tools by name with raw JSON arguments, so that
 * argument decoding, the tool bodies and the answers are covered together. Many expected values
 * are taken from the same built-in documents and host functions that the tools draw on, so those
 * checks are about which parts are chosen and merged, not about their wording. Each test makes its
 * own fixture, which keeps changes to host state and settings inside that test.
 */
#include "core/mcp/guide_tools.hpp"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/guide/documents.hpp"
#include "core/guide/ui_kit.hpp"
#include "core/mcp/guide.hpp"
#include "core/mcp/test_tools.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/providers/kind.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
using Keys = std::set<std::string>;

// Gathers the top-level member names into a set, so that one comparison catches missing and
// surplus members alike and ignores their order.
Keys keys_of(const Json& answer) {
  Keys keys;
  for (const auto& [key, value] : answer.items()) keys.insert(key);
  return keys;
}

// The text starts with the quote that closes the section name, so a test puts the opening words
// and the bad value in front: "Start" gives `unknown section "Start"; expected one of ...`.
constexpr std::string_view kUnknownSectionTail =
    "\"; expected one of start, capabilities, manifest, sdk, storage, lifecycle, debugging, "
    "publishing, template, all";

TEST(McpPluginGuide, EachSectionAnswersItsMembersAndUnknownOnesAreRefused) {
  testing::ToolFixture f;
  const Json& golden = guide::builtin_guide().at("goldenPath");
  struct Case {
    std::optional<Json> arguments;
    Keys extra;  // besides version and goldenPath
  };
  // Four requests must give this same set: no arguments, an empty object, a null section, and the
  // name itself beside an unknown member, which this tool ignores.
  const Keys start = {"terms", "style", "sections", "capabilities"};
  const Case cases[] = {
      {std::nullopt, start},
      {Json::object(), start},
      {Json{{"section", nullptr}}, start},
      {Json{{"section", "start"}, {"ignored", 1}}, start},
      {Json{{"section", "capabilities"}}, {"capabilities"}},
      {Json{{"section", "manifest"}}, {"manifest", "manifestSchema"}},
      {Json{{"section", "sdk"}}, {"sdk"}},
      {Json{{"section", "storage"}}, {"storage"}},
      {Json{{"section", "lifecycle"}}, {"lifecycle"}},
      {Json{{"section", "debugging"}}, {"debugging"}},
      {Json{{"section", "publishing"}}, {"publishing"}},
      {Json{{"section", "template"}}, {"template"}},
      {Json{{"section", "all"}},
       {"terms", "style", "capabilities", "manifest", "manifestSchema", "sdk", "storage",
        "lifecycle", "debugging", "publishing", "template"}},
  };
  for (const auto& c : cases) {
    const std::string label = c.arguments ? c.arguments->dump() : "no arguments";
    auto answer = f.call("plugin_guide", c.arguments);
    ASSERT_TRUE(answer) << label << ": " << answer.error().message;
    Keys expected = c.extra;
    expected.insert({"version", "goldenPath"});
    EXPECT_EQ(keys_of(*answer), expected) << label;
    EXPECT_EQ(answer->at("version"), 1) << label;
    EXPECT_EQ(answer->at("goldenPath"), golden) << label;
  }
  // Section names match exactly, so a capital letter, an empty string, an added plural and a
  // leading space are each unknown. All four decode as strings and are refused later by name,
  // which is why the whole error can be compared.
  for (const char* bad : {"Start", "", "manifests", " start"}) {
    auto refused = f.call("plugin_guide", Json{{"section", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), invalid_params("unknown section \"" + std::string(bad) +
                                              std::string(kUnknownSectionTail)));
  }
  // A number fails earlier, while the parameters are decoded, so just the code and the start of
  // the message are fixed here.
  auto number = f.call("plugin_guide", Json{{"section", 5}});
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().code, kInvalidParams);
  EXPECT_TRUE(number.error().message.starts_with("failed to deserialize parameters: "))
      << number.error().message;
}

TEST(McpPluginGuide, TheLiveBlocksComeFromTheHost) {
  testing::ToolFixture f;
  // A lambda that returns a value cannot use ASSERT_TRUE, which returns void. A failed call is
  // therefore recorded, and the null JSON returned makes the comparison at the caller fail as well
  // instead of reading an absent answer.
  auto runtime = [&] {
    auto answer = f.call("plugin_guide", Json{{"section", "capabilities"}});
    EXPECT_TRUE(answer);
    return answer ? answer->at("capabilities").at("runtime") : Json();
  };
  // The variable may share its name with the namespace because lookup before `::` ignores
  // variables.
  const Json providers = providers::available_provider_kinds();
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(runtime(), (Json{{"services", {"commands"}}, {"availableProviders", providers}}));
  // The supervisor started with the desktop-services queue offers popups and audio too.
  auto [desktop, requests] = base::make_queue<plugins::DesktopRequest>(1);
  // The option is set on the live supervisor after the first answer, so the next check holds only
  // if the tool reads it again on each call.
  f.server.supervisor.state().options.desktop = desktop;
  EXPECT_EQ(runtime(), (Json{{"services", {"commands", "popups", "audio"}},
                             {"availableProviders", providers}}));
  // The rest of the capabilities index is the document's.
  auto start = f.call("plugin_guide");
  ASSERT_TRUE(start);
  Json document = guide::builtin_guide().at("capabilities");
  // Copying the answer's runtime block into the document leaves every other member to be compared,
  // so a change anywhere else in the index fails the next line.
  document["runtime"] = start->at("capabilities").at("runtime");
  EXPECT_EQ(start->at("capabilities"), document);

  auto manifest = f.call("plugin_guide", Json{{"section", "manifest"}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->at("manifestSchema"), plugins::manifest_schema());
  auto tmpl = f.call("plugin_guide", Json{{"section", "template"}});
  ASSERT_TRUE(tmpl);
  const Json& files = tmpl->at("template").at("files");
  // This has to stop the test on a mismatch, because the loop below runs to files.size() and
  // indexes the five entries of `order` with it.
  ASSERT_EQ(files.size(), 5u);
  const char* order[] = {"views.py", "locales/en.json", "locales/de.json", "plugin.py",
                         "korvel.json"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].at("path"), order[i]);
    EXPECT_EQ(files[i].at("content"), guide::template_files()[i].content) << order[i];
  }
  EXPECT_EQ(tmpl->at("template").at("note"), guide::kTemplateNote);
}

// The calls the guide tells agents to make must be calls the catalogue accepts: each names a
// registered tool and its arguments pass that tool's own decoding.
TEST(McpPluginGuide, EveryDocumentedCallDecodesAgainstItsTool) {
  testing::ToolFixture f;
  const Json& doc = guide::builtin_guide();
  // Calls are collected from both the golden path and the capability topics. at() throws when a
  // step or topic has no "read" member, so a malformed document fails the test rather than quietly
  // shortening the list.
  std::vector<Json> reads;
  for (const auto& step : doc.at("goldenPath"))
    for (const auto& read : step.at("read")) reads.push_back(read);
  for (const auto& topic : doc.at("capabilities").at("topics"))
    for (const auto& read : topic.at("read")) reads.push_back(read);
  // With an empty list the loops below would pass without checking a single call.
  ASSERT_FALSE(reads.empty());
  for (const auto& read : reads) {
    const std::string tool = read.at("tool");
    const ToolRoute* route = f.server.tools->find(tool);
    ASSERT_TRUE(route) << read.dump();
    // The check returns the refusal itself, so an empty result means the arguments were accepted.
    auto refusal = route->check_arguments(json::Value(read.at("arguments")));
    // The streamed text is evaluated only when the expectation fails, so `refusal` is dereferenced
    // only when it holds something. EXPECT also lets the loop go on and report every bad call in
    // one run.
    EXPECT_FALSE(refusal) << read.dump() << ": " << refusal->message;
  }
  // The guide's and UI kit's own calls also answer.
  for (const auto& read : reads) {
    const std::string tool = read.at("tool");
    // Calls to other tools are left at the decoding check above and are not carried out.
    if (tool != "plugin_guide" && tool != "ui_kit") continue;
    auto answer = f.call(tool, read.at("arguments"));
    EXPECT_TRUE(answer) << read.dump() << ": " << answer.error().message;
  }
  // The check refuses what the handler refuses.
  auto refusal =
      f.server.tools->find("ui_kit")->check_arguments(json::Value(Json{{"section", "all"}}));
  // The member here is "section" where `ui_kit` takes "sections". This shows that the check can
  // refuse, which gives the acceptances above their meaning.
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, kInvalidParams);
}

// Fetches the golden path by two routes, the tool's JSON and the prompt's text, and compares them
// step by step.
TEST(McpPluginGuide, ThePromptStepsAreTheToolsGoldenPath) {
  testing::ToolFixture f;
  auto answer = f.call("plugin_guide");
  ASSERT_TRUE(answer);
  const PromptRoute* prompt = f.server.prompts->find("design_plugin");
  ASSERT_TRUE(prompt);
  const Json result = prompt->get(f.server).tree();
  std::istringstream text(result.at("messages").at(0).at("content").at("text").get<std::string>());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  const Json& steps = answer->at("goldenPath");
  ASSERT_EQ(lines.size(), steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Json& step = steps[i];
    EXPECT_EQ(lines[i + 1], step.at("step").dump() + ". " + step.at("do").get<std::string>() +
                                " Done when: " + step.at("done").get<std::string>());
  }
}

TEST(McpUiKit, ModesAnswerTheirMembers) {
  testing::ToolFixture f;
  // These members come with every answer, whichever sections or classes were asked for, so the
  // table below lists only what is added to them.
  const Keys always = {"version", "designRules", "tileSizing", "behaviour", "coverLayouts"};
  struct Case {
    std::optional<Json> arguments;
    Keys extra;
  };
  // A section can bring related members along: "forms" also gives classes, classCategories and
  // formContract. Several sections give the union, so "data" with "content" adds charts and media
  // while the class members appear once. "coverLayouts" adds nothing because it is already among
  // the fixed members.
  const Case cases[] = {
      {std::nullopt, {"sections", "classCategories"}},
      {Json::object(), {"sections", "classCategories"}},
      {Json{{"sections", nullptr}, {"classes", nullptr}}, {"sections", "classCategories"}},
      {Json{{"sections", {"coverLayouts"}}}, {}},
      {Json{{"sections", {"forms"}}}, {"classes", "classCategories", "formContract"}},
      {Json{{"sections", {"data", "content"}}}, {"classes", "classCategories", "charts", "media"}},
      {Json{{"sections", {"icons"}}}, {"icons", "iconsUsage", "charts"}},
      {Json{{"sections", {"sanitizer"}}}, {"sanitizer", "media", "formContract", "branding"}},
      {Json{{"sections", {"conventions"}}},
       {"conventions", "renderTargets", "tileChrome", "branding"}},
      {Json{{"sections", {"tokens"}}}, {"tokens", "tokenContract"}},
      {Json{{"sections", {"all"}}},
       {"bestPractices", "tokens", "tokenContract", "classes", "classCategories", "icons",
        "iconsUsage", "charts", "sanitizer", "media", "formContract", "branding", "conventions",
        "renderTargets", "tileChrome", "snippets"}},
      {Json{{"classes", {"kv-section"}}}, {"classes", "classCategories"}},
  };
  for (const auto& c : cases) {
    const std::string label = c.arguments ? c.arguments->dump() : "no arguments";
    auto answer = f.call("ui_kit", c.arguments);
    ASSERT_TRUE(answer) << label << ": " << answer.error().message;
    Keys expected = c.extra;
    expected.insert(always.begin(), always.end());
    EXPECT_EQ(keys_of(*answer), expected) << label;
  }
  const Json& contract = guide::builtin_ui_kit_contract();
  // Asking for coverLayouts leaves the member set as it was but must return that member in full,
  // while behaviour, which was not asked for, differs from the contract's text.
  auto full = f.call("ui_kit", Json{{"sections", {"coverLayouts"}}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at("coverLayouts"), contract.at("coverLayouts"));
  EXPECT_NE(full->at("behaviour"), contract.at("behaviour"));  // compact
  // The two requests fill the same member from different sources: "classes" gives the built-in
  // class list, and "all" gives the classes stored in the contract.
  auto every = f.call("ui_kit", Json{{"sections", {"classes"}}});
  auto core = f.call("ui_kit", Json{{"sections", {"all"}}});
  ASSERT_TRUE(every && core);
  EXPECT_EQ(every->at("classes"), guide::builtin_class_list());
  EXPECT_EQ(core->at("classes"), contract.at("classes"));
  // A name given twice is answered twice; duplicates are not merged.
  auto lookup = f.call("ui_kit", Json{{"classes", {"kv-section", "kv-section"}}});
  ASSERT_TRUE(lookup);
  ASSERT_EQ(lookup->at("classes").size(), 2u);
  EXPECT_EQ(lookup->at("classes")[1].at("name"), "kv-section");
}

// Several inputs break more than one rule at once, so the message they get fixes the order in
// which the rules are tested.
TEST(McpUiKit, RefusalsComeInOrderAsInvalidParams) {
  testing::ToolFixture f;
  const std::string unknown_tail =
      "; expected one of all, bestPractices, coverLayouts, snippets, behaviour, conventions, "
      "sanitizer, media, formContract, branding, renderTargets, tileChrome, charts, icons, "
      "tokens, classes, or a class category: actions, content, data, disclosure, feedback, "
      "forms, layout, overlays";
  const std::string length = "sections must contain between 1 and 4 entries";
  struct Case {
    Json arguments;
    std::string message;
  };
  // Passing both lists is reported before either being empty. Five entries with "all" and unknown
  // names break three rules, yet only the length is named. Unknown sections are echoed in request
  // order with repeats kept, hence "Icons, made-up, Icons", and the class lookup names just the
  // entries it does not know, leaving out "kv-section".
  const Case cases[] = {
      {{{"sections", Json::array()}, {"classes", Json::array()}},
       "sections and classes are alternative ui_kit lookups; pass only one"},
      {{{"sections", Json::array()}}, length},
      {{{"sections", {"all", "x", "y", "z", "w"}}}, length},
      {{{"sections", {"all", "icons"}}},
       "sections cannot combine all with another section; all alone is the complete contract"},
      {{{"sections", {"Icons", "made-up", "Icons"}}},
       "unknown section(s) Icons, made-up, Icons" + unknown_tail},
      {{{"classes", Json::array()}}, "classes must contain at least one exact class name"},
      {{{"classes", {"nope", "kv-section", ".kv-section"}}},
       "unknown UI-kit class name(s): nope, .kv-section; names are exact and omit the leading "
       "dot \u2014 use sections=[\"classes\"] or a category section to discover them"},
  };
  for (const auto& c : cases) {
    auto answer = f.call("ui_kit", c.arguments);
    ASSERT_FALSE(answer) << c.arguments.dump();
    EXPECT_EQ(answer.error(), invalid_params(c.message)) << c.arguments.dump();
  }
  // Unknown members and wrong shapes fail in decoding.
  for (const Json& bad : {Json{{"section", {"all"}}}, Json{{"sections", "all"}}}) {
    auto answer = f.call("ui_kit", bad);
    ASSERT_FALSE(answer) << bad.dump();
    EXPECT_EQ(answer.error().code, kInvalidParams);
    // The text after this prefix is the decoder's own, so it is left open.
    EXPECT_TRUE(answer.error().message.starts_with("failed to deserialize parameters: "))
        << answer.error().message;
  }
}

TEST(McpUiKit, TokensFollowTheConfiguredTheme) {
  testing::ToolFixture f;
  // The theme file exists before any setting names it, so the first comparison also shows that its
  // presence alone does not alter the default tokens.
  korvel::testing::write_file(f.root / "themes/ocean.json", R"({"--kv-accent":"#0000ff"})");
  const Json wanted = {{"sections", {"tokens"}}};
  auto tokens = [&] {
    auto answer = f.call("ui_kit", wanted);
    EXPECT_TRUE(answer);
    return answer ? answer->at("tokens") : Json();
  };
  EXPECT_EQ(tokens(), Json(themes::resolve_active_tokens(f.root.path(), "default")));
  // The setting changes on the same server between two calls, so tokens remembered from the first
  // call would fail the checks that follow.
  f.set_setting([](config::KorvelConfig& c) { c.theme = "ocean"; });
  const Json ocean = tokens();
  // The literal colour proves that the file was really applied. The comparison with the resolver
  // alone would also pass if both sides missed the file in the same way.
  EXPECT_EQ(ocean.at("--kv-accent"), "#0000ff");
  EXPECT_EQ(ocean, Json(themes::resolve_active_tokens(f.root.path(), "ocean")));
  auto answer = f.call("ui_kit", wanted);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("tokenContract"), guide::kTokenContract);
}

}  // namespace
}  // namespace korvel::mcp
