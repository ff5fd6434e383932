/*
 * Calls `plugin_data` through the tool fixture on real folders and compares the JSON answers and
 * error sentences exactly. The tests cover the listing around its cap, single files with their
 * refusals, and a folder that does not exist. Each fixture has its own root, and the files of
 * plugin "p" go below data/p there.
 */
#include "core/mcp/data_tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/mcp/test_tools.hpp"

namespace korvel::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(McpPluginData, TheListingShowsEveryEntryByItsOwnMetadataUpTo500) {
  // At the cap and one above it. Three entries are made by hand and the loop adds count - 3, so
  // 500 gives f1003 to f1499 and 501 adds f1500, which pushes "sub/deeper/file" off the end of the
  // list.
  for (std::size_t count : {500u, 501u}) {
    testing::ToolFixture f;
    const fs::path data = f.root / "data/p";
    korvel::testing::write_file(data / ".hidden", "12");
    korvel::testing::write_file(data / "sub/deeper/file", "123");
    // Must leave no trace in the answer: folders are walked but not listed, and the exact count
    // would show one too many.
    fs::create_directories(data / "empty-folder");
    fs::create_symlink("sub", data / "folder-link");  // listed, not followed
    // Adding 1000 keeps the numbers at four digits, so the order by text is the order by number.
    for (std::size_t i = 3; i < count; ++i)
      korvel::testing::write_file(data / ("f" + std::to_string(1000 + i)), "x");
    auto answer = f.call("plugin_data", Json{{"id", "p"}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->at("exists"), true);
    EXPECT_EQ(answer->at("dir"), data.string());
    EXPECT_EQ(answer->at("pluginId"), "p");
    EXPECT_EQ(answer->at("truncatedListing"), count > 500);
    const auto& files = answer->at("files");
    ASSERT_EQ(files.size(), 500u);
    EXPECT_EQ(files[0].at("path"), ".hidden");
    EXPECT_EQ(files[1].at("path"), "f1003");
    EXPECT_GT(files[0].at("modified").get<std::uint64_t>(), 0u);
    // Everything found counts, the entries cut from the list included.
    EXPECT_EQ(answer->at("totalBytes"), 2 + 3 + 3 + (count - 3));
    EXPECT_FALSE(answer->contains("file"));
    if (count == 500) {
      EXPECT_EQ(files[498].at("path"), "folder-link");
      // The length of the link's target text "sub", not the size of the folder behind it.
      EXPECT_EQ(files[498].at("size"), 3);
      EXPECT_EQ(files[499].at("path"), "sub/deeper/file");
    }
  }
}

TEST(McpPluginData, OneFileByItsPathAsPassed) {
  testing::ToolFixture f;
  const fs::path data = f.root / "data/p";
  // The blank belongs to the name, so this file is found only if the path is not trimmed.
  korvel::testing::write_file(data / " lead", "blank in front");
  // One byte apart, on both sides of the content limit: "exact" comes with its content, "larger"
  // only with its size and the truncated mark.
  korvel::testing::write_file(data / "exact", std::string(65'536, 'x'));
  korvel::testing::write_file(data / "larger", std::string(65'537, 'x'));
  // A lone \xe9 is not valid UTF-8, so these four bytes must come back marked binary and without
  // content.
  korvel::testing::write_file(data / "latin1", "caf\xe9");
  korvel::testing::write_file(data / "sub/in", "nested");
  fs::create_symlink("sub/in", data / "link-in");
  ASSERT_EQ(::mkfifo((data / "fifo").c_str(), 0644), 0);

  // The refusals further down use the same record, with the expected error sentence in `file`.
  struct Case {
    Json path;
    Json file;  // the `file` member, or null when the answer is a listing
  };
  auto file = [](std::string path, std::uint64_t size, std::optional<std::string> content,
                 bool truncated = false, bool binary = false) {
    Json out{{"path", path}, {"size", size}, {"truncated", truncated}, {"binary", binary}};
    // Left out rather than set to null, so comparing the whole object also proves that the answer
    // has no `content` member.
    if (content) out["content"] = *content;
    return out;
  };
  const Case cases[] = {
      {"   ", nullptr},
      {nullptr, nullptr},
      {" lead", file(" lead", 14, "blank in front")},
      {"./sub//in", file("./sub//in", 6, "nested")},
      {"link-in", file("link-in", 6, "nested")},  // the size of what the link points at
      {"exact", file("exact", 65'536, std::string(65'536, 'x'))},
      {"larger", file("larger", 65'537, std::nullopt, true)},
      {"latin1", file("latin1", 4, std::nullopt, false, true)},
      {"fifo", file("fifo", 0, std::nullopt)},  // never opened for reading
  };
  for (const auto& c : cases) {
    auto answer = f.call("plugin_data", Json{{"id", "p"}, {"path", c.path}});
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
    if (c.file.is_null()) {
      EXPECT_FALSE(answer->contains("file"));
      EXPECT_FALSE(answer->at("files").empty());
      continue;
    }
    EXPECT_EQ(answer->at("file"), c.file);
    EXPECT_EQ(answer->at("files"), Json::array());
    EXPECT_EQ(answer->at("totalBytes"), c.file.at("size"));
  }

  // "sub/" is looked up as "sub", yet its refusal quotes the path as passed. The "nope" sentence
  // names the full path on disk instead.
  const Case refusals[] = {
      {"sub", "\"sub\" is a directory; call without `path` to list it"},
      {"sub/", "\"sub/\" is a directory; call without `path` to list it"},
      {"nope",
       "cannot read " + (data / "nope").string() + ": No such file or directory (os error 2)"},
      {"../q/x",
       "path \"../q/x\" must stay inside the plugin folder: no \"..\", absolute paths, "
       "or drive prefixes"},
  };
  for (const auto& c : refusals) {
    auto answer = f.call("plugin_data", Json{{"id", "p"}, {"path", c.path}});
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), invalid_params(c.file.get<std::string>()));
  }
}

TEST(McpPluginData, ADataFolderNeverWrittenIsAnEmptyAnswer) {
  testing::ToolFixture f;
  // Naming a file makes no difference: the missing folder is noticed before the path is looked at.
  // Comparing whole objects also shows that no `file` member appears.
  for (Json path : {Json(nullptr), Json("state.json")}) {
    auto answer = f.call("plugin_data", Json{{"id", "p"}, {"path", path}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, (Json{{"pluginId", "p"},
                             {"dir", (f.root / "data/p").string()},
                             {"exists", false},
                             {"totalBytes", 0},
                             {"truncatedListing", false},
                             {"files", Json::array()}}));
  }
}

}  // namespace
}  // namespace korvel::mcp
