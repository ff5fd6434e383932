// The page command table: the names the windows are granted, each command's class, and the
// one argument decoder every row runs before its body.
#include "app/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "app/commands/arguments.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/test_shell.hpp"
#include "app/webshell/permissions.hpp"
#include "tests/support/block_on.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;

// The windows a row's flags name, in label order.
std::set<std::string> windows_of(const CommandRow& row) {
  // Position i of the row's flags stands for kWindowLabels[i], and anything but '-' grants that
  // window: flags "x-x" name the first and third labels. A string shorter than the label list
  // grants none of the remaining windows; the size check keeps the loop from reading past its end.
  std::set<std::string> out;
  for (std::size_t i = 0; i < std::size(webshell::kWindowLabels); ++i)
    if (i < row.windows.size() && row.windows[i] != '-')
      out.insert(std::string(webshell::kWindowLabels[i]));
  return out;
}

// Holds the table and the permission table to each other in both directions: each row must have
// exactly the windows granted to its name, and each granted name must have a row.
TEST(CommandTable, EveryGrantedCommandHasOneRowWithABodyAndTheRowsWindows) {
  // The page commands the shell's permission table grants (its shell operations and the
  // render timing report aside), with the windows each is granted to.
  const auto permissions = webshell::build_permission_table(page_command_grants());
  // Fatal, because the loop below dereferences the result.
  ASSERT_TRUE(permissions);
  std::map<std::string, std::set<std::string>> granted;
  // One name may carry several grants, so their windows are merged into one set before comparing.
  // Names with a dot and report_render_commit are skipped because they have no row, and keeping
  // them would fail the reverse check below.
  for (const auto& [name, grants] : permissions->allowed) {
    if (name.find('.') != std::string::npos || name == "report_render_commit") continue;
    for (const auto& g : grants) granted[name].insert(g.windows.begin(), g.windows.end());
  }
  std::set<std::string> rows;
  for (const auto& row : command_table()) {
    // The set refuses a second insert of the same name. The sort check further down would not
    // notice a duplicate, since equal neighbours still count as sorted.
    EXPECT_TRUE(rows.insert(std::string(row.name)).second) << row.name << " has two rows";
    // Compares addresses, so the lookup must return the row inside the table and not a copy of it.
    EXPECT_EQ(find_command(row.name), &row);
    EXPECT_TRUE(row.install) << row.name << " has no body";
    EXPECT_TRUE(row.check) << row.name << " has no decoder";
    EXPECT_FALSE(windows_of(row).empty()) << row.name << " is granted to no window";
    // For a name without a grant, operator[] adds an empty set, which then differs from the row's
    // windows and fails here. The added key does no harm to the loop over `granted` below, as its
    // name is already in `rows`.
    EXPECT_EQ(granted[std::string(row.name)], windows_of(row)) << row.name;
    // A row says why exactly when it runs elsewhere than its class: a plain body on the
    // runtime is a task already.
    const bool as_class = row.runs == RunClass::kTask ? row.placement != Placement::kMainThread
                                                      : row.placement == Placement::kMainThread;
    // For example, a kTask row placed on kRuntime runs as its class, so its reason must be empty;
    // a kMain row placed on kRuntime does not, so it must give one.
    EXPECT_EQ(row.why_elsewhere.empty(), as_class) << row.name;
  }
  for (const auto& [name, windows] : granted)
    EXPECT_TRUE(rows.contains(name)) << name << " is granted without a row";
  EXPECT_TRUE(std::is_sorted(command_table().begin(), command_table().end(),
                             [](auto& a, auto& b) { return a.name < b.name; }));
  // From here on the lookups are dereferenced directly, so a command that is renamed or removed
  // has to be changed in these lists as well.
  EXPECT_EQ(find_command("get_plugins")->runs, RunClass::kInline);
  for (auto name : {"update_config", "list_themes", "get_theme_export_dir", "set_input_shape",
                    "pin_special_shortcut", "surface_ready", "legal_accept"})
    EXPECT_EQ(find_command(name)->runs, RunClass::kMain) << name;
  for (auto name : {"choose_settings_file", "export_theme", "save_custom_theme", "delete_theme",
                    "import_theme", "write_theme_copy", "close_flyout", "theme_file_document"})
    EXPECT_EQ(find_command(name)->runs, RunClass::kTask) << name;
  // Lookup neither folds case nor trims: a capital letter or a trailing space makes another name,
  // and the empty name matches no row.
  for (auto name : {"Get_ui_state", "plugin_ui", "report_render_commit", "", "get_ui_state "})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, RowsListTheirArgumentKeys) {
  // The keys come in the order of the record's fields, and `required` is false exactly where the
  // field's type is optional. The comparison covers both, so reordering the record's fields fails
  // here too.
  EXPECT_EQ(find_command("export_theme")->arguments,
            (std::vector<ArgumentKey>{{"name", true}, {"directory", false}}));
  EXPECT_EQ(find_command("plugin_action")->arguments,
            (std::vector<ArgumentKey>{{"pluginId", true},
                                      {"tileId", true},
                                      {"action", true},
                                      {"value", false},
                                      {"popupInstanceId", false}}));
  // argument_keys gives an empty list for NoArguments without visiting any fields.
  EXPECT_TRUE(find_command("get_ui_state")->arguments.empty());
}

// Runs only the row's decoder through its `check` pointer, so neither a shell nor a body is
// involved. Success becomes the word "accepted", which lets one string comparison serve both
// outcomes. The command must have a row, since the lookup is dereferenced.
std::string refusal(std::string_view command, const Json& args) {
  auto checked = find_command(command)->check(command, args);
  return checked ? std::string("accepted") : checked.error().message();
}

// Goes through the rows instead of calling decode_arguments directly, so it also proves that each
// command tested is tied to the right record. The numeric cases sit at the edges of their types:
// 4294967296 is 2^32, one more than a u32 holds, and -4 and -1 are below zero for unsigned fields.
TEST(ArgumentDecoder, RefusesInOneFormAndAcceptsWhatTheCommandsAllow) {
  struct Case {
    std::string_view command;
    // Brace depth decides the JSON built here: a list of pairs that each start with a string
    // becomes an object, while {1, 2} becomes an array. The extra braces around a rectangle
    // therefore make `rects` an array holding one object.
    Json args;
    // The whole message is compared, so a change of wording in the decoder shows up here.
    std::string answer;
  } cases[] = {
      {"update_config",
       {{"path", "language"}},
       "invalid args `value` for command `update_config`: command update_config missing required "
       "key value"},
      {"update_config", Json::array(),
       "invalid args `path` for command `update_config`: command update_config missing required "
       "key path"},
      {"update_config",
       {{"path", 5}, {"value", "de"}},
       "invalid args `path` for command `update_config`: invalid type: integer `5`, expected a "
       "string"},
      {"update_config", {{"path", "language"}, {"value", nullptr}}, "accepted"},
      {"ui_log",
       {{"level", 3}, {"message", "m"}},
       "invalid args `level` for command `ui_log`: invalid type: integer `3`, expected a string"},
      {"ui_log",
       {{"level", "warn"}, {"message", "m"}, {"fields", nullptr}, {"pluginId", nullptr}},
       "accepted"},
      {"ui_log", {{"level", "warn"}, {"message", "m"}, {"fields", {1, 2}}}, "accepted"},
      {"choose_settings_file",
       {{"purpose", "themeExport"}},
       "invalid args `purpose` for command `choose_settings_file`: unknown variant `themeExport`, "
       "expected one of `themeImport`, `themeSave`, `pluginZip`"},
      {"export_theme",
       {{"name", "paper"}, {"directory", 5}},
       "invalid args `directory` for command `export_theme`: invalid type: integer `5`, expected a "
       "string"},
      {"export_theme", {{"name", "paper"}, {"directory", nullptr}}, "accepted"},
      {"set_input_shape",
       {{"rects", {{{"x", 1.5}, {"y", 0}, {"w", 4}, {"h", 4}}}}},
       "invalid args `rects` for command `set_input_shape`: invalid type: floating point `1.5`, "
       "expected i32"},
      {"set_input_shape",
       {{"rects", {{{"x", 0}, {"y", 0}, {"w", -4}, {"h", 4}}}}},
       "invalid args `rects` for command `set_input_shape`: invalid value: integer `-4`, expected "
       "u32"},
      {"set_input_shape",
       {{"rects", {{{"x", 0}, {"y", 0}, {"w", 4}}}}},
       "invalid args `rects` for command `set_input_shape`: missing field `h`"},
      {"set_bar_revealed",
       {{"revealed", true}, {"durationMs", 4294967296}, {"visibleHeight", 2}},
       "invalid args `durationMs` for command `set_bar_revealed`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"close_flyout", Json::object(), "accepted"},
      // The bar closes its tooltip and a menu's trigger its menu without a generation.
      {"close_tooltip", Json::object(), "accepted"},
      {"close_context_menu", {{"generation", nullptr}}, "accepted"},
      {"close_tooltip",
       {{"generation", "7"}},
       "invalid args `generation` for command `close_tooltip`: invalid type: string \"7\", "
       "expected u64"},
      {"close_flyout",
       {{"generation", -1}},
       "invalid args `generation` for command `close_flyout`: invalid value: integer `-1`, "
       "expected u64"},
      {"plugin_action",
       {{"pluginId", "p"}, {"tileId", "t"}, {"action", "a"}, {"value", nullptr}},
       "accepted"},
      {"plugin_action",
       {{"pluginId", "p"}, {"action", "a"}},
       "invalid args `tileId` for command `plugin_action`: command plugin_action missing required "
       "key tileId"},
      // The first failure ends decoding, in the order of the arguments.
      {"save_theme_copy",
       {{"path", 1}, {"overwrite", "no"}},
       "invalid args `name` for command `save_theme_copy`: command save_theme_copy missing "
       "required key name"},
      {"get_ui_state", {{"anything", 1}}, "accepted"},
      {"get_ui_state", nullptr, "accepted"},
  };
  // Not fatal, so one wrong answer does not hide the cases after it; the arguments are printed to
  // tell them apart.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.answer) << c.args;
}

// What the test bodies below saw.
std::atomic<bool> body_ran = false;
// Atomic because a task body would set it on a runtime thread while the test reads it from its
// own.
std::atomic<bool> task_ran = false;

// A plain body may take its arguments by reference, because it finishes within the handler's call.
Answer recording_body(const args::UpdateConfig&, const CallContext&) {
  body_ran = true;
  return null_reply();
}

// A coroutine body takes its arguments by value: they then live in its own frame, where a
// reference could dangle once the coroutine is suspended.
boost::asio::awaitable<Answer> recording_task(args::ExportTheme, CallContext) {
  task_ran = true;
  co_return null_reply();
}

TEST(ArgumentDecoder, NoBodyRunsAfterAFailureAndTasksDecodeInTheirTask) {
  // The flags are globals and keep their values between runs in one process, so they are cleared
  // before use.
  body_ran = false;
  task_ran = false;
  std::shared_ptr<const CommandHost> host;  // the bodies here reach nothing of it
  // The handler is built directly and not through a row's `install`, which would dereference the
  // host to reach its shell.
  auto handler = plain_handler<args::UpdateConfig>("update_config", host, &recording_body);
  auto refused = handler(Json{{"path", "language"}}, {"settings"});
  ASSERT_FALSE(refused);
  // Has to come before the accepted call below, which sets the same flag.
  EXPECT_FALSE(body_ran);
  EXPECT_TRUE(handler(Json{{"path", "language"}, {"value", "de"}}, {"settings"}));
  EXPECT_TRUE(body_ran);

  // A task's arguments are read when the task runs, on the runtime, with the same text.
  base::Runtime rt;
  // Written by the coroutine just before it awaits the handler, and read only after block_on has
  // returned.
  std::thread::id decoded_on;
  auto task = task_handler<args::ExportTheme>("export_theme", host, &recording_task);
  auto answer = testing::block_on(rt, [&]() -> boost::asio::awaitable<webshell::CommandResult> {
    decoded_on = std::this_thread::get_id();
    // The optional directory is given and the required name left out, so decoding must fail on
    // `name`.
    Json args = {{"directory", "/tmp"}};
    webshell::CallContext call{"settings"};
    co_return co_await task(std::move(args), std::move(call));
  });
  // Fatal, because reading error() from an answer that holds a value is undefined.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `name` for command `export_theme`: command export_theme missing "
            "required key name");
  EXPECT_FALSE(task_ran);
  EXPECT_NE(decoded_on, std::this_thread::get_id());
}

// The registered commands of a real shell: every one has a row, and names outside the table
// are not page commands.
class CommandTableShell : public surfaces::TestShell {};

TEST_F(CommandTableShell, RegistersOnlyRowsAndTheRenderReportAsAShellOperation) {
  std::set<std::string_view> registered;
  // The set is filled by asking the shell about each row, so it can hold row names only. That is
  // why names outside the table are tried one by one further down.
  for (const auto& row : command_table())
    if (shell_->has_command(row.name)) registered.insert(row.name);
  for (auto name : {"update_config", "ui_log", "list_themes", "save_custom_theme", "delete_theme",
                    "save_theme_copy", "write_theme_copy", "import_theme", "export_theme",
                    "get_theme_export_dir", "choose_settings_file", "theme_file_document"})
    EXPECT_TRUE(registered.contains(name)) << name;
  for (auto name : {"Get_ui_state", "plugin_ui", "report_render_commit"})
    EXPECT_FALSE(shell_->has_command(name)) << name;
  // The render report is registered under its operation name, while the plain name
  // report_render_commit was just shown to be unknown to the shell.
  EXPECT_TRUE(shell_->has_command(kRenderCommitOperation));
  // The page registration walks its rows; the application's and the updater's rows wait
  // for their own registration.
  for (const auto& row : command_table())
    EXPECT_EQ(shell_->has_command(row.name), row.registrar == Registrar::kPages) << row.name;
}

// What the surface bodies below saw.
std::atomic<int> surface_bodies_ran = 0;

// An empty Done is answered as JSON null, which is the text the accepted case below expects.
Done surface_body(const args::Group&, const CallContext& call) {
  (void)call.surfaces();
  ++surface_bodies_ran;
  return {};
}

boost::asio::awaitable<Done> surface_task(args::OptionalGeneration, CallContext call) {
  (void)call.surfaces();
  ++surface_bodies_ran;
  co_return Done{};
}

TEST_F(CommandTableShell, ARowThatNeedsTheSurfacesRefusesAfterDecodingWhileThereAreNone) {
  app::Services bare;  // no surface manager: the monitors are not chosen yet
  // Both hosts share the fixture's shell and differ only in their services, so a different answer
  // can only come from the missing surface manager.
  auto without = std::make_shared<const CommandHost>(CommandHost{*shell_, bare});
  auto with = std::make_shared<const CommandHost>(CommandHost{*shell_, services_});
  auto plain = [&](const std::shared_ptr<const CommandHost>& host, const Json& args) {
    // Needs::kSurfaces is passed by hand here; for a row made with needs_surfaces, `install`
    // passes it on from the row's `needs`.
    auto handler =
        plain_handler<args::Group, Done>("open_settings", host, &surface_body, Needs::kSurfaces);
    auto answer = handler(args, {"bar"});
    // Flattens the answer to one string, either the dumped JSON or the error text, so that a case
    // can state it as plain text.
    return answer ? std::get<nlohmann::ordered_json>(*answer).dump() : answer.error();
  };
  auto task = [&](const std::shared_ptr<const CommandHost>& host, const Json& args) {
    auto handler = task_handler<args::OptionalGeneration, Done>("close_flyout", host, &surface_task,
                                                                Needs::kSurfaces);
    auto answer = testing::block_on(rt_, [&]() -> boost::asio::awaitable<webshell::CommandResult> {
      // The handler consumes its arguments, and the case's own must stay intact for the failure
      // message, so the coroutine moves from a copy. Capturing by reference works because block_on
      // does not return before the coroutine is done.
      Json copy = args;
      webshell::CallContext call{"bar"};
      co_return co_await handler(std::move(copy), std::move(call));
    });
    return answer ? std::get<nlohmann::ordered_json>(*answer).dump() : answer.error();
  };
  const std::string bad_group =
      "invalid args `group` for command `open_settings`: invalid type: integer `1`, expected a "
      "string";
  const std::string bad_generation =
      "invalid args `generation` for command `close_flyout`: invalid type: string \"x\", "
      "expected u64";
  struct Case {
    bool surfaces;
    // One object serves both commands, since each decoder ignores keys its record does not name:
    // open_settings reads `group` and close_flyout reads `generation`. With `group` alone,
    // close_flyout still decodes because its generation is optional.
    Json args;
    std::string plain, task;
  } cases[] = {
      // A bad argument is the answer whether or not there are surfaces.
      {false, {{"group", 1}, {"generation", "x"}}, bad_group, bad_generation},
      {true, {{"group", 1}, {"generation", "x"}}, bad_group, bad_generation},
      {false,
       {{"group", "system"}},
       "monitor selection is not initialized",
       "monitor selection is not initialized"},
      {true, {{"group", "system"}}, "null", "null"},
  };
  for (const auto& c : cases) {
    // Reset for each case, since the counter is shared by both bodies.
    surface_bodies_ran = 0;
    const auto& host = c.surfaces ? with : without;
    EXPECT_EQ(plain(host, c.args), c.plain) << c.args;
    EXPECT_EQ(task(host, c.args), c.task) << c.args;
    // An accepted case runs the plain body once and the task body once, giving 2. A refusal of
    // either kind must leave the count at 0.
    EXPECT_EQ(surface_bodies_ran, c.plain == "null" ? 2 : 0) << c.args;
  }
}

}  // namespace
}  // namespace korvel::commands
