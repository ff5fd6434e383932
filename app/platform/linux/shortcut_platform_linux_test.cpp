/*
 * Exercises the Linux side of shortcuts: splitting Exec lines, scanning data folders for
 * applications, describing a path, launching entries, opening folders and websites, and drawing
 * icons. Apart from the pure Exec test, a test builds a scratch tree, points the XDG variables at
 * it where lookups depend on them, then creates a platform and calls it. Launches are seen from
 * outside: an entry runs a Python marker that writes what it received to a JSON file, and Markers
 * waits for those files and parses them. The environment is shared by the whole process and GLib
 * caches parts of it, so variables must be set before the first call that reads them.
 */
#include "app/platform/shortcut_platform.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/gtk/glib_support.hpp"
#include "app/platform/linux/desktop_exec.hpp"
#include "core/base/fd.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"
#include "tests/support/xvfb.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shortcuts::AppEntry;
using shortcuts::AppSource;
using shortcuts::IconSource;
using shortcuts::LaunchTarget;
using shortcuts::ShortcutError;
using shortcuts::ShortcutTarget;
using testing::ScopedEnv;
using testing::ScratchDir;

}  // namespace
}  // namespace korvel::platform

namespace korvel::shortcuts {
// Readable failures: the fields that differ, not the bytes.
void PrintTo(const IconSource& s, std::ostream* os) { *os << s.debug_string(); }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must sit in the
// namespace of the types they print. That is why the anonymous namespace closes above and reopens
// below.
void PrintTo(const LaunchTarget& t, std::ostream* os) {
  *os << "Launch(" << int(t.kind) << ", " << t.name << ", " << t.path << ", "
      << t.desktop_id.value_or("-") << ")";
}
// An absent optional prints as "-", so a failed comparison still shows every field in its place.
void PrintTo(const AppEntry& e, std::ostream* os) {
  *os << "{" << e.source.text << ", " << e.name << ", " << e.comment.value_or("-") << ", ";
  PrintTo(e.launch, os);
  *os << ", " << (e.icon ? e.icon->debug_string() : "-") << "}";
}
void PrintTo(const ShortcutTarget& t, std::ostream* os) {
  *os << "{" << t.name << ", ";
  PrintTo(t.launch, os);
  *os << ", " << (t.icon ? t.icon->debug_string() : "-") << "}";
}
}  // namespace korvel::shortcuts

namespace korvel::platform {
namespace {

// Puts the group header in front, so a body starts directly with its keys. The body is otherwise
// written as given, which lets a test supply malformed content after a valid header.
void desktop_file(const fs::path& path, std::string_view body) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, "[Desktop Entry]\n" + std::string(body));
}

// Gives the smallest body the scan accepts: type, name and a command. Lines passed in more must
// carry their own newline, so "Icon=x\n" for Alpha yields Type, Name=Alpha, Exec=true and then
// Icon=x.
std::string app_entry(std::string_view name, std::string_view more = "") {
  return "Type=Application\nName=" + std::string(name) + "\nExec=true\n" + std::string(more);
}

// A null main suits callers that stay on the test's own thread; the icon test builds its platform
// with a GlibMainThread where it asks from a second one.
std::shared_ptr<shortcuts::ShortcutPlatform> platform_at(const fs::path& home) {
  return make_shortcut_platform({.home = home, .main = nullptr});
}

// Records how it was started (arguments, environment, session, descriptors) in a JSON file
// named after its pid in $KORVEL_MARKER_DIR, then stays until a file named "stop" appears
// there or the folder goes.
constexpr std::string_view kMarker = R"(import json, os, sys, time
out = os.environ["KORVEL_MARKER_DIR"]
fds = {}
for name in os.listdir("/proc/self/fd"):
    try:
        fds[name] = os.readlink("/proc/self/fd/" + name)
    except OSError:
        pass  # the descriptor that listed the folder, closed by now
record = {"argv": sys.argv[1:], "env": dict(os.environ), "pid": os.getpid(),
          "ppid": os.getppid(), "sid": os.getsid(0), "fds": fds}
tmp = os.path.join(out, ".%d" % os.getpid())
with open(tmp, "w") as f:
    json.dump(record, f)
os.rename(tmp, os.path.join(out, "%d.json" % os.getpid()))
deadline = time.monotonic() + 60
while (os.path.isdir(out) and not os.path.exists(os.path.join(out, "stop"))
       and time.monotonic() < deadline):
    time.sleep(0.05)
)";

// The marker program's folder; its records, and letting every marker go at the end.
class Markers {
 public:
  // The variable has to be set before a launch, since the marker learns its output folder only
  // from the environment it inherits. Declare a Markers after its ScratchDir, so that it is
  // destroyed first and can still write into the folder.
  explicit Markers(const fs::path& dir) : dir_(dir), env_("KORVEL_MARKER_DIR", dir.string()) {
    fs::create_directories(dir_);
    testing::write_file(script(), kMarker);
  }
  // Markers poll for this file every 0.05 seconds and exit once they see it. Without it, or the
  // removal of the folder, each would linger until its own 60-second deadline.
  ~Markers() { testing::write_file(dir_ / "stop", ""); }
  fs::path script() const { return dir_ / "marker.py"; }

  // A record is written under a dot name without the .json extension and then renamed, so a file
  // matched here is complete and parses. The folder is listed in no particular order; a caller
  // with several records has to sort.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".json")
        out.push_back(nlohmann::json::parse(testing::read_file(e.path())));
    return out;
  }
  // Succeeds at n or more records, so an exact count needs a check by the caller. The 20 seconds
  // stay below the marker's 60, so a process found here is normally still running when the test
  // examines it.
  bool wait_for(std::size_t n) const {
    return testing::wait_for_files(
        dir_, [&] { return records().size() >= n; }, 20s);
  }

 private:
  fs::path dir_;
  ScopedEnv env_;
};

TEST(DesktopExec, SplitsByTheQuotingRulesAndExpandsFieldCodes) {
  const ExecFields fields{.icon = "org.example.Icon", .name = "My App", .location = "/d/a.desktop"};
  const ExecFields no_icon{.icon = std::nullopt, .name = "N", .location = "/d/b.desktop"};
  using Args = std::vector<std::string>;
  struct Case {
    std::string_view exec;
    ExecFields fields;
    Args expected;
  };
  // Inside quotes a backslash escapes only the quote, backtick, dollar and backslash, so \n stays
  // two characters. A file code standing alone leaves no argument, while "" leaves an empty one;
  // inside a word only the code goes, so x%Uy becomes xy. A lone %i becomes two arguments, --icon
  // and the name, but --class=%i takes the name only. A value with a space, such as My App for %c,
  // remains one argument.
  const Case cases[] = {
      {"prog  a\tb", fields, {"prog", "a", "b"}},
      {R"(prog "two words" "")", fields, {"prog", "two words", ""}},
      {R"(prog "a\"b" "\$HOME" "\`x\`" "back\\slash" "keep\n")",
       fields,
       {"prog", "a\"b", "$HOME", "`x`", "back\\slash", "keep\\n"}},
      {"prog %f %F %u %U %d %D %n %N %v %m", fields, {"prog"}},
      {"prog --file=%f x%Uy", fields, {"prog", "--file=", "xy"}},
      {"prog %i", fields, {"prog", "--icon", "org.example.Icon"}},
      {"prog %i", no_icon, {"prog"}},
      {"prog --class=%i", fields, {"prog", "--class=org.example.Icon"}},
      {"prog %c %k", fields, {"prog", "My App", "/d/a.desktop"}},
      {R"(prog "%c")", fields, {"prog", "My App"}},
      {"prog 100%% %%", fields, {"prog", "100%", "%"}},
      {"%f %U", fields, {}},
      {"   ", fields, {}},
  };
  for (const Case& c : cases) {
    auto args = split_exec(c.exec, c.fields);
    ASSERT_TRUE(args) << c.exec;
    EXPECT_EQ(*args, c.expected) << c.exec;
  }
  // An unclosed quote is an error, not a word that ends with the string, whereas a line with
  // nothing left after expansion is a success with an empty list.
  EXPECT_FALSE(split_exec(R"(prog "open)", fields));
}

TEST(LinuxDiscovery, ListsTheShownApplicationsOfTheDataFoldersOncePerDesktopId) {
  ScratchDir dir;
  const fs::path user = dir / "user", sys1 = dir / "sys1", sys2 = dir / "sys2";
  ScopedEnv data_home("XDG_DATA_HOME", user.string());
  // The list mixes in a folder that does not exist and a relative one. Neither may stop the scan
  // from reaching sys2 behind them, and the missing one must not cause a log message.
  ScopedEnv data_dirs("XDG_DATA_DIRS", sys1.string() + ":" + (dir / "missing").string() +
                                           ":relative:" + sys2.string());
  const fs::path icon = dir / "icon.png";
  desktop_file(user / "applications/alpha.desktop",
               app_entry("Alpha", "Comment=The first\nIcon=org.example.alpha\n"));
  // The user folder comes before the system ones, and the first file with an id claims it even
  // when hidden. So this entry shows nothing itself and also suppresses the valid masked.desktop
  // in sys1.
  desktop_file(user / "applications/masked.desktop", app_entry("Masked", "Hidden=true\n"));
  desktop_file(sys1 / "applications/masked.desktop", app_entry("Masked too"));
  desktop_file(sys1 / "applications/dup.desktop", app_entry("First copy"));
  desktop_file(sys2 / "applications/dup.desktop", app_entry("Second copy"));
  desktop_file(sys1 / "applications/nodisplay.desktop", app_entry("NoDisplay", "NoDisplay=true\n"));
  desktop_file(sys1 / "applications/link.desktop", "Type=Link\nName=Link\nURL=https://x/\n");
  desktop_file(sys1 / "applications/tryexec.desktop",
               app_entry("TryExec", "TryExec=/nonexistent/korvel-program\n"));
  desktop_file(sys1 / "applications/elsewhere.desktop",
               app_entry("Elsewhere", "OnlyShowIn=KorvelNoSuchDesktop;\n"));
  // A subfolder becomes part of the id, joined with a dash: vendor/app.desktop turns into
  // vendor-app.desktop. The icon file is never created, so an absolute path alone decides that the
  // icon is a file and not a theme name.
  desktop_file(sys1 / "applications/vendor/app.desktop",
               app_entry("Vendor App", "Icon=" + icon.string() + "\n"));
  // This entry and the next are valid in content; only the leading dot, of a folder here and of
  // the file there, keeps them out.
  desktop_file(sys1 / "applications/.secret/hidden.desktop", app_entry("Secret"));
  desktop_file(sys1 / "applications/.dot.desktop", app_entry("Dot"));
  desktop_file(sys2 / "applications/notes.txt", app_entry("Not an entry"));
  desktop_file(sys2 / "applications/broken.desktop", "this is no key file\n");
  // A link back to the folder itself: walked once, not forever.
  fs::create_directory_symlink(sys1 / "applications", sys1 / "applications/vendor/loop");

  testing::CaptureLogs logs;
  auto scanned = platform_at(dir / "home")->scan_applications();
  ASSERT_TRUE(scanned) << scanned.error().message();
  std::vector<AppEntry> apps = *scanned;
  // Sorted by id so that the comparison does not depend on the order in which the folders were
  // read.
  std::sort(apps.begin(), apps.end(),
            [](const AppEntry& a, const AppEntry& b) { return a.source.text < b.source.text; });
  auto entry = [](std::string id, const fs::path& file, std::string name,
                  std::optional<std::string> comment, std::optional<IconSource> icon) {
    return AppEntry{AppSource::desktop_id(id), name, comment,
                    LaunchTarget::desktop_entry(name, file, id), icon};
  };
  // Three entries remain. The dup entry must carry the sys1 path, as sys1 precedes sys2, and
  // following the loop link would add ids such as vendor-loop-dup.desktop.
  const std::vector<AppEntry> expected = {
      entry("alpha.desktop", user / "applications/alpha.desktop", "Alpha", "The first",
            IconSource::theme({"org.example.alpha"})),
      entry("dup.desktop", sys1 / "applications/dup.desktop", "First copy", std::nullopt,
            std::nullopt),
      entry("vendor-app.desktop", sys1 / "applications/vendor/app.desktop", "Vendor App",
            std::nullopt, IconSource::file(icon)),
  };
  EXPECT_EQ(apps, expected);
  EXPECT_TRUE(logs.with_message("cannot inspect Linux application folder").empty());
}

// Links are followed only within the data folders being scanned, so a link to "/" does not
// walk the whole file system; an oversized entry is passed over.
TEST(LinuxDiscovery, StaysInsideTheDataFoldersAndSkipsOversizedEntries) {
  ScratchDir dir;
  const fs::path user = dir / "user", sys = dir / "sys";
  ScopedEnv data_home("XDG_DATA_HOME", user.string());
  ScopedEnv data_dirs("XDG_DATA_DIRS", sys.string());
  desktop_file(user / "applications/alpha.desktop", app_entry("Alpha"));
  std::string big = app_entry("Big");
  // The entry is valid apart from its 2 MiB comment, so size alone can exclude it; the limit named
  // in the log message is 1 MiB.
  big += "Comment=" + std::string(2 * 1024 * 1024, 'x') + "\n";
  desktop_file(user / "applications/big.desktop", big);
  desktop_file(sys / "extra/beta.desktop", app_entry("Beta"));
  desktop_file(dir / "outside/gamma.desktop", app_entry("Gamma"));
  fs::create_directory_symlink("/", user / "applications/rootlink");
  fs::create_directory_symlink(user / "applications", user / "applications/loop");
  // The target lies under sys but outside its applications folder, so it is reachable only through
  // this link. It counts as inside the data folders, and the id follows the link's place:
  // extra/beta.desktop gives extra-beta.desktop.
  fs::create_directory_symlink(sys / "extra", user / "applications/extra");
  fs::create_directory_symlink(dir / "outside", user / "applications/outside");

  testing::CaptureLogs logs;
  auto scanned = platform_at(dir / "home")->scan_applications();
  ASSERT_TRUE(scanned) << scanned.error().message();
  std::vector<std::string> ids;
  for (const auto& app : *scanned) ids.push_back(app.source.text);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha.desktop", "extra-beta.desktop"}));
  auto outside = logs.with_message("skipping a linked application folder outside the data folders");
  std::vector<std::string> skipped;
  for (const auto& e : outside) skipped.push_back(*e.field("path"));
  std::sort(skipped.begin(), skipped.end());
  // The log names the link, not its target. The loop link is missing here because it points inside
  // a data folder: it is neither refused nor allowed to list alpha a second time.
  EXPECT_EQ(skipped, (std::vector<std::string>{(user / "applications/outside").string(),
                                               (user / "applications/rootlink").string()}));
  auto oversized = logs.with_message("skipping an application entry over 1 MiB");
  ASSERT_EQ(oversized.size(), 1u);
  EXPECT_EQ(oversized[0].level, log::Level::kDebug);
  EXPECT_EQ(oversized[0].field("path"), (user / "applications/big.desktop").string());
}

TEST(LinuxDescribePath, NamesFilesFoldersAndLaunchableEntriesAndRefusesTheRest) {
  ScratchDir dir;
  testing::write_file(dir / "notes.txt", "x");
  fs::create_directory(dir / "Folder");
  desktop_file(dir / "good.desktop", app_entry("Good", "Icon=org.example.good\n"));
  desktop_file(dir / "link.desktop", "Type=Link\nName=L\nURL=https://x\n");
  desktop_file(dir / "noexec.desktop", "Type=Application\nName=NoExec\n");
  desktop_file(dir / "noname.desktop", "Type=Application\nExec=true\n");
  desktop_file(dir / "tryexec.desktop", app_entry("T", "TryExec=/nonexistent/korvel-program\n"));
  // Reading one's own memory from its start fails with EIO: an entry that cannot be read.
  fs::create_symlink("/proc/self/mem", dir / "unreadable.desktop");
  auto platform = platform_at(dir / "home");

  const std::string good = (dir / "good.desktop").string();
  auto described = platform->describe_path(good);
  ASSERT_TRUE(described) << described.error().message();
  // The entry was named by its path and not found by a scan, so it has no desktop id.
  EXPECT_EQ(*described,
            (ShortcutTarget{"Good", LaunchTarget::desktop_entry("Good", good, std::nullopt),
                            IconSource::theme({"org.example.good"})}));
  const std::string notes = (dir / "notes.txt").string();
  // A plain file keeps its extension in the name and serves as its own icon source.
  EXPECT_EQ(platform->describe_path(notes),
            (ShortcutTarget{"notes.txt", LaunchTarget::open("notes.txt", notes),
                            IconSource::file(notes)}));
  const std::string folder = (dir / "Folder").string();
  EXPECT_EQ(platform->describe_path(folder)->name, "Folder");

  struct Case {
    std::string path;
    ShortcutError error;
  };
  auto not_launchable = [&](const char* name) {
    return ShortcutError::not_launchable((dir / name).string());
  };
  // A bare file name is refused although the scratch folder has a notes.txt, and /dev/null is
  // refused although it exists, being neither a regular file nor a folder. Entries that parse but
  // cannot start give a different error from one that cannot be read, which carries the system's
  // reason.
  const Case cases[] = {
      {"", ShortcutError::invalid_path("")},
      {"notes.txt", ShortcutError::invalid_path("notes.txt")},
      {(dir / "gone").string(), ShortcutError::invalid_path((dir / "gone").string())},
      {"/dev/null", ShortcutError::invalid_path("/dev/null")},
      {(dir / "link.desktop").string(), not_launchable("link.desktop")},
      {(dir / "noexec.desktop").string(), not_launchable("noexec.desktop")},
      {(dir / "noname.desktop").string(), not_launchable("noname.desktop")},
      {(dir / "tryexec.desktop").string(), not_launchable("tryexec.desktop")},
      {(dir / "unreadable.desktop").string(),
       ShortcutError::io((dir / "unreadable.desktop").string(), "Input/output error")},
  };
  for (const Case& c : cases) {
    auto r = platform->describe_path(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error.message());
  }
}

TEST(LinuxLaunch, StartsTheEntryDetachedWithItsArgumentsAndKorvelsStartEnvironment) {
  ScratchDir dir;
  Markers markers(dir / "markers");
  // Set after start-up, as korvel sets its WEBKIT_ and JSC_ variables: launched programs lack
  // them.
  ScopedEnv own("WEBKIT_KORVEL_TEST_SETTING", "1");
  ScopedEnv own_engine("JSC_korvelTestSetting", "1");
  const fs::path file = dir / "marker.desktop";
  desktop_file(file,
               "Type=Application\nName=Marker\nIcon=marker-icon\nExec=python3 " +
                   markers.script().string() +
                   R"( "two words" "q\\"uote" "dollar \\$HOME" plain %f %U %i %c %k %% --file=%u)"
                   "\n");
  // A descriptor a careless launcher would pass on.
  base::Fd inherited(::open(file.c_str(), O_RDONLY));
  // It is opened without O_CLOEXEC, so an exec would keep it open unless the launcher closes it.
  // The check of the record's descriptors at the end depends on that.
  ASSERT_TRUE(inherited);

  auto platform = platform_at(dir / "home");
  auto done = platform->open_target(LaunchTarget::desktop_entry("Marker", file, "marker.desktop"));
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(markers.wait_for(1));
  nlohmann::json record = markers.records().at(0);
  // Traced from the Exec line: %f and %U vanish, %i gives --icon and marker-icon, %c the entry's
  // name, %k the path of its file, %% a single percent sign, and --file=%u keeps only its prefix.
  EXPECT_EQ(record["argv"],
            nlohmann::json::array({"two words", "q\"uote", "dollar $HOME", "plain", "--icon",
                                   "marker-icon", "Marker", file.string(), "%", "--file="}));
  EXPECT_EQ(record["env"].value("KORVEL_MARKER_DIR", ""), (dir / "markers").string());
  EXPECT_FALSE(record["env"].contains("WEBKIT_KORVEL_TEST_SETTING"));
  EXPECT_FALSE(record["env"].contains("JSC_korvelTestSetting"));
  // Its own session, no longer korvel's child, and still running after the start returned.
  EXPECT_NE(record["sid"].get<int>(), ::getsid(0));
  EXPECT_NE(record["ppid"].get<int>(), ::getpid());
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(::kill(record["pid"].get<int>(), 0), 0);
  // Compared as a whole, so any further descriptor fails the test, as does a standard stream that
  // is not on /dev/null.
  EXPECT_EQ(record["fds"],
            (nlohmann::json{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
}

TEST(LinuxLaunch, RefusesTerminalAppsEmptyCommandsAndProgramsThatDoNotStart) {
  ScratchDir dir;
  struct Case {
    std::string body;
    std::string error;
  };
  // The messages quote the Name read from the entry file, not the "x" given in the launch target.
  // The last three need the failed start to be reported back to the caller: a missing program, by
  // path or by PATH lookup, and a file without execute permission.
  const Case cases[] = {
      {"Name=Term\nExec=true\nTerminal=true\n",
       "\"Term\" is a terminal application; launching terminal apps is not supported yet"},
      {"Name=Codes\nExec=%f %U\n",
       "\"Codes\" has an empty Exec command after removing field codes"},
      {"Name=Gone\nExec=/nonexistent/korvel-program\n",
       "failed to launch \"Gone\": No such file or directory"},
      {"Name=Off path\nExec=korvel-no-such-program --x\n",
       "failed to launch \"Off path\": No such file or directory"},
      {"Name=Not executable\nExec=" + (dir / "plain.txt").string() + "\n",
       "failed to launch \"Not executable\": Permission denied"},
  };
  testing::write_file(dir / "plain.txt", "not a program");
  auto platform = platform_at(dir / "home");
  int n = 0;
  for (const Case& c : cases) {
    fs::path file = dir / ("case" + std::to_string(n++) + ".desktop");
    desktop_file(file, "Type=Application\n" + c.body);
    auto r = platform->open_target(LaunchTarget::desktop_entry("x", file, std::nullopt));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A missing entry file is an I/O error, distinct from an entry whose program fails to start.
  auto gone = platform->open_target(LaunchTarget::desktop_entry("x", dir / "gone.desktop", {}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ShortcutError::Kind::kIo);
}

// GLib reads the XDG folders once per process, so this test sets them before anything asks.
TEST(LinuxOpen, RoutesFoldersFilesWebsitesAndTheTrashToTheirDefaultHandlers) {
  ScratchDir dir;
  const fs::path data = dir / "data", config = dir / "config";
  ScopedEnv data_home("XDG_DATA_HOME", data.string());
  ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir / "etc").string());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "share").string() + ":/usr/share");
  // g_get_user_config_dir keeps its first answer for the life of the process. If something asked
  // before the variables were set, GIO would consult the real user's handlers instead of the
  // scratch ones, so the test stops here.
  ASSERT_EQ(fs::path(g_get_user_config_dir()), config) << "run this test in a process of its own";
  Markers markers(dir / "markers");
  ScopedEnv own("WEBKIT_KORVEL_TEST_SETTING", "1");
  desktop_file(data / "applications/korvel-marker.desktop",
               "Type=Application\nName=Marker\nExec=python3 " + markers.script().string() +
                   " %u\nMimeType=inode/directory;text/plain;x-scheme-handler/https;\n");
  // The entry's MimeType line only says what it can open; this file makes it the default for all
  // three types.
  testing::write_file(config / "mimeapps.list",
                      "[Default Applications]\ninode/directory=korvel-marker.desktop\n"
                      "text/plain=korvel-marker.desktop\n"
                      "x-scheme-handler/https=korvel-marker.desktop\n");
  fs::create_directories(dir / "Folder");
  testing::write_file(dir / "notes.txt", "plain text\n");
  // The trash is expected to open as this folder under the data home, so it must exist beforehand.
  fs::create_directories(data / "Trash/files");

  auto platform = platform_at(dir / "home");
  auto folder = platform->open_target(LaunchTarget::open("Folder", dir / "Folder"));
  ASSERT_TRUE(folder) << folder.error().message();
  ASSERT_TRUE(platform->open_target(LaunchTarget::open("notes", dir / "notes.txt")));
  ASSERT_TRUE(platform->open_website("https://example.org/page?q=1"));
  ASSERT_TRUE(platform->open_target(LaunchTarget::special_item(config::SpecialShortcut::kTrash)));
  // Each open starts a separate marker process with its own pid and so its own record. They may
  // finish in any order, hence the sorting of both lists below.
  ASSERT_TRUE(markers.wait_for(4));

  std::vector<std::string> uris;
  for (const auto& record : markers.records()) {
    ASSERT_EQ(record["argv"].size(), 1u);
    uris.push_back(record["argv"][0]);
    EXPECT_FALSE(record["env"].contains("WEBKIT_KORVEL_TEST_SETTING"));
  }
  std::sort(uris.begin(), uris.end());
  // GIO hands local files to a %u handler as paths.
  std::vector<std::string> expected = {(dir / "Folder").string(), (dir / "notes.txt").string(),
                                       (data / "Trash/files").string(),
                                       "https://example.org/page?q=1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(uris, expected);

  // The space in the host makes the URL invalid, and the error kind says so instead of reporting a
  // failed launch.
  auto refused = platform->open_website("https://exa mple.org/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ShortcutError::Kind::kInvalidUrl);
  EXPECT_EQ(platform->special_item(config::SpecialShortcut::kComputer).name, "Computer");
}

// Decodes a "data:image/png;base64," URL and gives the image's size.
std::pair<int, int> png_size(const std::string& data_url) {
  constexpr std::string_view kHead = "data:image/png;base64,";
  EXPECT_TRUE(data_url.starts_with(kHead));
  gsize len = 0;
  // g_base64_decode returns a g_malloc'ed buffer of unsigned bytes; the cast lets GCharPtr own it.
  // The length comes from len, as PNG data contains zero bytes and cannot be treated as a C
  // string.
  gtk::GCharPtr raw(
      reinterpret_cast<gchar*>(g_base64_decode(data_url.substr(kHead.size()).c_str(), &len)));
  gtk::GRef<GdkPixbufLoader> loader =
      gtk::adopt_gref(gdk_pixbuf_loader_new_with_type("png", nullptr));
  EXPECT_TRUE(
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar*>(raw.get()), len, nullptr));
  // The loader must be closed before its last reference goes, and closing is also where truncated
  // data is reported.
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
  // The loader owns this image, so its size is read while the loader is alive. With no image the
  // result is 0 by 0, which fails the callers' comparison with 128.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!image) return {0, 0};
  return {gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
}

// The fill value is read as red, green, blue, alpha, so the square is fully opaque. A failed
// ASSERT here only returns from this helper; the calling test goes on.
void write_png(const fs::path& path, int size) {
  fs::create_directories(path.parent_path());
  auto image = gtk::adopt_gref(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  gdk_pixbuf_fill(image.get(), 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(image.get(), path.c_str(), "png", nullptr, nullptr));
}

TEST(LinuxIcons, DrawThemeFileFolderAndSpecialIconsAt128Pixels) {
  // GTK needs a display to initialise, so this comes before init_gtk.
  testing::VirtualDisplay::shared();
  // Static, so that repeated runs of the test in one process initialise GTK once.
  static const bool gtk = gtk::init_gtk().has_value();
  ASSERT_TRUE(gtk);
  ScratchDir dir;
  const fs::path hicolor = dir / "share/icons/hicolor";
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  // The system folder after the scratch one holds the MIME database the image loaders need.
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "share").string() + ":/usr/share");
  // The icon theme lookup finds a folder only if the index lists it. The PNG folders are fixed at
  // 48 pixels, while the scalable one covers 8 to 512 and therefore includes 128.
  testing::write_file(
      hicolor / "index.theme",
      "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,48x48/places,scalable/apps\n"
      "[48x48/apps]\nSize=48\n[48x48/places]\nSize=48\n"
      "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  write_png(hicolor / "48x48/apps/korvel-png.png", 48);
  write_png(hicolor / "48x48/places/folder.png", 48);
  write_png(hicolor / "48x48/places/user-trash.png", 48);
  write_png(hicolor / "48x48/places/computer.png", 48);
  testing::write_file(hicolor / "scalable/apps/korvel-svg.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                      R"(<rect width="16" height="16" fill="#c36"/></svg>)");
  write_png(dir / "own-icon.png", 300);
  fs::create_directories(dir / "Folder");

  auto platform = make_shortcut_platform({.home = dir / "home", .main = nullptr});
  struct Case {
    const char* name;
    IconSource source;
  };
  // The images written above measure 48, 300 and 16 pixels, so reaching 128 takes enlarging,
  // shrinking and vector drawing. The first case lists a name the theme lacks ahead of one it has,
  // so the lookup must move on to the second.
  const Case cases[] = {
      {"a PNG of the theme", IconSource::theme({"korvel-missing", "korvel-png"})},
      {"an SVG of the theme", IconSource::theme({"korvel-svg"})},
      {"an image file named by its path", IconSource::file(dir / "own-icon.png")},
      {"a folder", IconSource::file(dir / "Folder")},
      {"the trash", IconSource::special_item(config::SpecialShortcut::kTrash)},
      {"the computer", IconSource::special_item(config::SpecialShortcut::kComputer)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto icon = platform->icon_data_url(c.source);
    ASSERT_TRUE(icon) << icon.error().message();
    // A successful answer can still hold no image, so both layers are checked before the double
    // dereference.
    ASSERT_TRUE(*icon);
    EXPECT_EQ(png_size(**icon), std::make_pair(128, 128));
  }
  // A theme name that resolves to nothing is an error, not a success with an empty value.
  auto none = platform->icon_data_url(IconSource::theme({"korvel-no-such-icon"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "cannot render a shortcut icon: Linux returned no image");

  // Asked from another thread, the icon is drawn on the main thread.
  gtk::GlibMainThread main;
  auto posted = make_shortcut_platform({.home = dir / "home", .main = &main});
  std::optional<std::expected<std::optional<std::string>, ShortcutError>> answer;
  std::atomic<bool> answered{false};
  // The answer is stored before the flag is set, and the test reads it only after the join, so the
  // two threads never touch it at once.
  std::thread caller([&] {
    answer = posted->icon_data_url(IconSource::theme({"korvel-png"}));
    answered = true;
  });
  // The drawing is posted to this thread, so it has to run its main loop until the flag is set.
  // Joining straight away would leave each thread waiting for the other.
  EXPECT_TRUE(gtk::spin_until([&] { return answered.load(); }, 20s));
  caller.join();
  // Three layers are checked in turn: the thread answered, the answer is no error, and it contains
  // an image.
  ASSERT_TRUE(answer && *answer && **answer);
  EXPECT_EQ(png_size(***answer), std::make_pair(128, 128));
}

}  // namespace
}  // namespace korvel::platform
