// Theme copies, import and export on a scratch data root with the real settings service.
#include "app/commands/theme_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base/async_mutex.hpp"
#include "core/base/runtime.hpp"
#include "core/config/watcher.hpp"
#include "tests/support/testing.hpp"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The header promises these two error texts word for word, so a change of wording in either place
// has to be made in both.
constexpr std::string_view kNoJson = "Choose an absolute filename ending in .json";
constexpr std::string_view kInside = "Choose a file outside korvel's data folder";
constexpr std::string_view kDoc = R"({"--kv-accent": "#123456"})";

// The data root is a folder inside the scratch home, so "~" resolves to the scratch directory and
// a file directly under home() counts as outside the data root.
class ThemeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto watcher = config::ConfigWatcher::spawn(&rt_, root());
    ASSERT_TRUE(watcher) << watcher.error().message();
    settings_ = *watcher;
  }
  // The hook is set through a free function and would outlast the test that set it. Clearing it
  // here also covers a test that an ASSERT ended early.
  void TearDown() override { set_export_write_hook_for_testing(nullptr); }
  fs::path home() const { return dir_.path(); }
  fs::path root() const { return dir_.path() / ".korvel"; }
  ThemeContext ctx() {
    return ThemeContext{.data_root = root(),
                        .settings = *settings_,
                        .receipts = receipts_,
                        .theme_changed = [this](std::string_view n) { announced_.emplace_back(n); },
                        .store_removed = [] {}};
  }

  // Members are destroyed in reverse order: the fixture gives up its share of the watcher before
  // the scratch folder and the runtime the watcher was spawned on go away.
  base::Runtime rt_;
  testing::ScratchDir dir_;
  std::shared_ptr<config::ConfigWatcher> settings_;
  base::AsyncMutex receipts_;
  std::vector<std::string> announced_;
};

TEST(ThemeCopyPath, IsAbsoluteAndEndsInJsonInAnyCase) {
  // Only the last extension counts, so "a.b.json" passes. A name that is nothing but ".json" is a
  // hidden file without an extension, and "/" and ".." have none either.
  const std::pair<std::string_view, bool> cases[] = {
      {"theme.json", false}, {"~/theme.json", false}, {"/x/y.JSON", true},
      {"/a/.json", false},   {"/a/a.b.json", true},   {"/", false},
      {"/a/..", false},      {"/a/theme.jso", false},
  };
  for (const auto& [path, ok] : cases) {
    auto r = ensure_json_extension(path);
    EXPECT_EQ(r.has_value(), ok) << path;
    if (!r) EXPECT_EQ(r.error(), kNoJson);
  }
}

TEST(ThemeExportLocation, ExpandsTheHomeFolderAndWantsAnAbsolutePath) {
  const fs::path root = "/home/u/.korvel";
  // Only "~" alone or a leading "~/" is expanded: "  ~/Desktop " is trimmed, then joined to
  // /home/u, the parent of the root. "~bob/x" is left as it is and so fails as a relative path.
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "/home/u/.korvel/themes/export"},
      {"   ", "/home/u/.korvel/themes/export"},
      {"~", "/home/u"},
      {"  ~/Desktop ", "/home/u/Desktop"},
      {"/srv/themes", "/srv/themes"},
      {"Desktop", "themeExportDir: \"Desktop\" is not an absolute path (start it with / or ~/)"},
      {"~bob/x", "themeExportDir: \"~bob/x\" is not an absolute path (start it with / or ~/)"},
  };
  for (const auto& [text, answer] : cases) {
    auto dir = theme_export_dir(root, text);
    EXPECT_EQ(dir ? dir->string() : dir.error().message(), answer) << '"' << text << '"';
  }
  // Blank text is an error for validate_export_dir itself; the default folder for it comes from
  // theme_export_dir.
  EXPECT_EQ(validate_export_dir(root, "  ").error(), "path is empty");
  // A data root of "/" has no parent that could serve as the home folder, so "~/x" is refused
  // instead of being expanded to "/x".
  EXPECT_EQ(validate_export_dir("/", "~/x").error(), "cannot resolve the home directory");
  // `configured` gives the setting back untrimmed, even where `effective` treats it as empty, and
  // `error` is present as null.
  EXPECT_EQ(Json::parse(theme_export_dir_view(root, "  ")),
            (Json{{"configured", "  "},
                  {"effective", "/home/u/.korvel/themes/export"},
                  {"error", nullptr}}));
  EXPECT_EQ(Json::parse(theme_export_dir_view(root, "rel/dir"))["error"],
            "themeExportDir: \"rel/dir\" is not an absolute path (start it with / or ~/)");
}

TEST_F(ThemeFiles, ACopyIsCheckedAndNeverLandsInsideTheDataRoot) {
  EXPECT_EQ(write_theme_copy_file(root(), (home() / "a.json").string(), "{}").error(),
            "invalid theme document: not a theme document");
  // The limit counts the whole text, padding included: 600,002 bytes around the same "{}". Getting
  // the size error here, and not the one above, shows that the size is judged first.
  EXPECT_EQ(
      write_theme_copy_file(root(), (home() / "a.json").string(), std::string(600000, ' ') + "{}")
          .error(),
      "invalid theme document: theme exceeds the size limit");

  // korvel's own files, also through a link from outside, are out of reach.
  fs::create_directories(root() / "plugins" / "clock");
  fs::create_directories(root() / "store");
  // Read as text, a path through this link lies outside the data root; only resolving the folder's
  // links shows that it ends in `store`.
  fs::create_symlink(root() / "store", home() / "to-store");
  const std::string settings_before = testing::read_file(root() / "config.json");
  // The targets cover an existing file, missing files in existing folders, the link, and a folder
  // that does not exist yet, which must be judged by the part of its path that does.
  for (const fs::path& target :
       {root() / "config.json", root() / "store" / "installed.json",
        root() / "plugins" / "clock" / "korvel.json", home() / "to-store" / "installed.json",
        root() / "new-folder" / "x.json"}) {
    auto r = write_theme_copy_file(root(), target.string(), kDoc);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), kInside);
  }
  // Unchanged content shows that the refusal came before the target was opened for writing, which
  // could already have emptied it.
  EXPECT_EQ(testing::read_file(root() / "config.json"), settings_before);
  EXPECT_FALSE(fs::exists(root() / "store" / "installed.json"));
  EXPECT_FALSE(fs::exists(root() / "plugins" / "clock" / "korvel.json"));

  // The export folder and anywhere outside take the text as it came.
  for (const fs::path& target : {root() / "themes" / "export" / "x.json", home() / "copy.JSON"}) {
    ASSERT_TRUE(write_theme_copy_file(root(), target.string(), kDoc)) << target;
    EXPECT_EQ(testing::read_file(target), kDoc);
  }
}

TEST_F(ThemeFiles, SavingACopyKeepsTheSavedThemeWhenOnlyTheCopyFails) {
  // Both paths are refused before the theme is stored: were the path checked after saving,
  // mine.json would be left behind by a call that reported an error.
  for (const std::string& path : {std::string("theme.json"), (root() / "config.json").string()}) {
    auto refused = save_theme_copy(ctx(), "mine", false, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_FALSE(fs::exists(root() / "themes" / "mine.json"));
  }
  EXPECT_EQ(settings_->current().theme, "default");

  fs::create_directories(home() / "locked");
  // Without the write bit the folder can be entered and listed, but no file can be created in it,
  // so the path passes the checks and only the write fails.
  fs::permissions(home() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string path = (home() / "locked" / "mine.json").string();
  testing::CaptureLogs logs;
  auto saved = save_theme_copy(ctx(), "mine", false, path);
  // Restored before the first assertion that can leave the test, so that the scratch folder can be
  // cleared away in any case.
  fs::permissions(home() / "locked", fs::perms::owner_all);
  ASSERT_TRUE(saved) << saved.error();
  // A plain json object sorts its keys; the ordered one keeps them as written, which lets the test
  // pin the order of the fields.
  auto ordered = nlohmann::ordered_json::parse(*saved);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"themes", "document", "path", "fileError"}));
  EXPECT_EQ(ordered["path"], path);
  EXPECT_EQ(ordered["document"], testing::read_file(root() / "themes" / "mine.json"));
  // Root is not held back by permission bits, so the copy would succeed there and no error or
  // warning would be found.
  if (::geteuid() != 0) {
    EXPECT_TRUE(ordered["fileError"].get<std::string>().starts_with(
        "cannot save theme copy; choose a writable location and retry "))
        << ordered["fileError"];
    auto warned = logs.with_message("theme saved locally; writing its external copy failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "korvel::commands::files");
  }
  EXPECT_EQ(settings_->current().theme, "mine");
}

TEST_F(ThemeFiles, ImportingOverTheActiveThemeAnnouncesItsNewTokens) {
  testing::write_file(home() / "dusk.json", R"({"--kv-accent": "#101010"})");
  ASSERT_TRUE(import_theme(ctx(), "~/dusk.json", false));
  EXPECT_TRUE(announced_.empty());
  // Makes the theme active through the settings alone. This adds nothing to announced_, so the
  // single entry expected below comes from the overwriting import.
  ASSERT_TRUE(settings_->update([](config::KorvelConfig& c) { c.theme = "dusk"; }));
  testing::write_file(home() / "dusk.json", R"({"--kv-accent": "#202020"})");
  EXPECT_EQ(import_theme(ctx(), "~/dusk.json", false).error(),
            "a theme named \"dusk\" already exists");
  auto replaced = import_theme(ctx(), "~/dusk.json", true);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(announced_, std::vector<std::string>{"dusk"});
  EXPECT_EQ(settings_->current().theme, "dusk");
  EXPECT_EQ(import_theme(ctx(), "dusk.json", false).error(),
            "\"dusk.json\" is not an absolute path (start it with / or ~/)");
}

// Leaves six bytes of broken JSON in the file and reports a full disk, so the export has a partial
// file to remove. errno is set after the write, which may change it itself.
bool fail_after_half(int fd) {
  (void)::write(fd, "{\"--kv", 6);
  errno = ENOSPC;
  return false;
}

TEST_F(ThemeFiles, ExportsNeverReplaceAnythingAndLeaveNoHalfFile) {
  const fs::path out = home() / "out";
  std::vector<std::string> written;
  for (int i = 0; i < 3; ++i) {
    auto path = export_theme(ctx(), "paper", out.string());
    ASSERT_TRUE(path) << path.error();
    written.push_back(fs::path(*path).filename().string());
  }
  EXPECT_EQ(written, (std::vector<std::string>{"paper.json", "paper-2.json", "paper-3.json"}));
  EXPECT_EQ(Json::parse(testing::read_file(out / "paper.json")),
            Json::parse(testing::read_file(out / "paper-3.json")));

  // A dangling link is taken too: nothing is written through it.
  fs::create_symlink(home() / "elsewhere.json", out / "terminal.json");
  // fs::exists follows links and would call this name free; creating the file exclusively counts
  // the link itself as taken and moves on to "-2".
  auto ink = export_theme(ctx(), "terminal", out.string());
  ASSERT_TRUE(ink) << ink.error();
  EXPECT_EQ(fs::path(*ink).filename(), "terminal-2.json");
  EXPECT_FALSE(fs::exists(home() / "elsewhere.json"));

  // Without a directory argument the setting decides; empty means the default folder.
  auto by_default = export_theme(ctx(), "paper", std::nullopt);
  ASSERT_TRUE(by_default) << by_default.error();
  EXPECT_EQ(fs::path(*by_default), root() / "themes" / "export" / "paper.json");
  ASSERT_TRUE(settings_->update([](config::KorvelConfig& c) { c.theme_export_dir = "rel"; }));
  EXPECT_EQ(export_theme(ctx(), "paper", std::nullopt).error(),
            "themeExportDir: \"rel\" is not an absolute path (start it with / or ~/)");
  // An empty string is not the same as no argument: it selects the default folder and passes over
  // the setting, which is still the unusable "rel".
  auto empty_directory = export_theme(ctx(), "paper", std::string(""));
  EXPECT_TRUE(empty_directory) << empty_directory.error();
  EXPECT_EQ(export_theme(ctx(), "nope", out.string()).error(), "no theme \"nope\"");

  // The names up to paper-3.json are taken by the loop above, so the failing export has created
  // paper-4.json by the time the hook runs.
  set_export_write_hook_for_testing(&fail_after_half);
  auto failed = export_theme(ctx(), "paper", out.string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().message().starts_with("cannot write " + (out / "paper-4.json").string()))
      << failed.error();
  EXPECT_FALSE(fs::exists(out / "paper-4.json"));
}

}  // namespace
}  // namespace korvel::commands
