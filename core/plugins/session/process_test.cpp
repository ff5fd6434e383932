/*
 * Checks how a Python plugin's script is read for its inline metadata and how the version it asks
 * for is weighed against a running one. Both tests write script text to a scratch plugin.py and
 * read it back with read_script_metadata, so file access is covered along with parsing. The second
 * test then hands version specifiers straight to newer_python_required, with no file involved.
 * Within a test the rows share one path, so each write has to replace the text before it.
 */
#include "core/plugins/session/process.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

// What a script's inline metadata block says about dependencies decides whether it can run
// without uv; anything the reader cannot follow must count as needing uv.
TEST(ScriptMetadata, TellsScriptsThatNeedNothingInstalledFromTheRest) {
  struct Case {
    std::string name;
    std::string script;
    bool block;
    bool dependencies;
  };
  // A missing or inexact marker means no block, so the list with "a" after the marker with a
  // trailing blank counts for nothing. The last rows lean the other way: `dependencies = []` in a
  // block that is never closed, or is cut by `x = 1`, still yields true, because the block as a
  // whole cannot be followed.
  const Case cases[] = {
      {"no block", "import sys\n", false, false},
      {"marker with a trailing blank", "# /// script \n# dependencies = [\"a\"]\n# ///\n", false,
       false},
      {"empty list",
       "#!/usr/bin/env python3\n# /// script\n# requires-python = \">=3.11\"\n"
       "# dependencies = []\n# ///\nimport sys\n",
       true, false},
      {"no dependencies key", "# /// script\n# requires-python = \">=3.11\"\n# ///\n", true, false},
      {"empty list over lines with a comment",
       "# /// script\n# dependencies = [\n#   # later\n# ]\n#\n# ///\n", true, false},
      {"CRLF line ends", "# /// script\r\n# dependencies = [ ]\r\n# ///\r\n", true, false},
      {"one dependency", "# /// script\n# dependencies = [\"requests<3\"]\n# ///\n", true, true},
      {"entries over lines", "# /// script\n# dependencies = [\n#   'rich',\n# ]\n# ///\n", true,
       true},
      {"the key only inside a table", "# /// script\n# [tool.x]\n# dependencies = [\"a\"]\n# ///\n",
       true, false},
      {"quotes, brackets and comments before the key",
       "# /// script\n# requires-python = \">=3.11\" # \"a\" [b]\n# x = { y = [1, ']'] }\n"
       "# dependencies = ['a]']\n# ///\n",
       true, true},
      {"the key inside a multi-line string",
       "# /// script\n# note = \"\"\"\n# dependencies = [\"a\"]\n# \"\"\"\n# dependencies = []\n"
       "# ///\n",
       true, false},
      {"not a list", "# /// script\n# dependencies = \"requests\"\n# ///\n", true, true},
      {"never closed", "# /// script\n# dependencies = []\n", true, true},
      {"a line that is not a comment", "# /// script\n# dependencies = []\nx = 1\n# ///\n", true,
       true},
  };
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "plugin.py", c.script);
    auto meta = read_script_metadata(dir / "plugin.py");
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->block, c.block);
    EXPECT_EQ(meta->dependencies, c.dependencies);
  }
  auto missing = read_script_metadata(dir / "absent.py");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("could not read the Python plugin entry: "));
  // An entry that is a FIFO fails at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.py").c_str(), 0644), 0);
  // Nothing opens the write end here, so a plain blocking open in the reader would hang the test
  // instead of failing it.
  auto fifo = read_script_metadata(dir / "fifo.py");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "could not read the Python plugin entry: not a regular file");
}

// The Python a script asks for, and whether the one it would run on is older than that.
TEST(ScriptMetadata, ReadsRequiresPythonAndTellsWhenTheRunningOneIsOlder) {
  struct Case {
    std::string name, script;
    std::optional<std::string> requires_python;
  };
  // The specifier text comes back whole and without its quotes, as in `>=3.10, <4`. In the
  // unclosed block the key itself is readable, yet the result is nullopt.
  const Case cases[] = {
      {"double quotes",
       "# /// script\n# requires-python = \">=3.12\"\n# dependencies = []\n# ///\n", ">=3.12"},
      {"single quotes after the list",
       "# /// script\n# dependencies = []\n# requires-python = '>=3.10, <4'\n# ///\n",
       ">=3.10, <4"},
      {"absent", "# /// script\n# dependencies = []\n# ///\n", std::nullopt},
      {"only inside a table", "# /// script\n# [tool.x]\n# requires-python = \">=3.12\"\n# ///\n",
       std::nullopt},
      {"not a string", "# /// script\n# requires-python = 3\n# ///\n", std::nullopt},
      {"never closed", "# /// script\n# requires-python = \">=3.12\"\n", std::nullopt},
  };
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    testing::write_file(dir / "plugin.py", c.script);
    auto meta = read_script_metadata(dir / "plugin.py");
    ASSERT_TRUE(meta) << c.name;
    EXPECT_EQ(meta->requires_python, c.requires_python) << c.name;
  }

  struct Check {
    std::string specifiers, running;
    std::optional<std::string> newer;
  };
  // Versions compare as numbers, part by part: 3.9 is below 3.11 although it sorts after it as
  // text. A short bound is filled up with zeros, so `>=3.12` against 3.11.2 gives 3.12.0, while
  // `~=3.13.2` against 3.13.1 is decided by the last part. The order of the specifiers does not
  // matter, as `<4,>=3.14` shows.
  const Check checks[] = {
      {">=3.12", "3.11.2", "3.12.0"},
      {">=3.12", "3.12.0", std::nullopt},
      {">=3.11", "3.13.1", std::nullopt},
      {"~=3.13.2", "3.13.1", "3.13.2"},
      {">=3.9, <4, !=3.10.*", "3.11.2", std::nullopt},
      {"<4,>=3.14", "3.12.8", "3.14.0"},
      {"==3.12.*", "3.11.9", "3.12.0"},
      {"<3.10", "3.11.2", std::nullopt},      // not about being too old
      {">=3.12", "3.13.0rc1", std::nullopt},  // an unreadable version tells nothing
      {"anything", "3.11.2", std::nullopt},
  };
  // Nothing is dereferenced here, so EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : checks)
    EXPECT_EQ(newer_python_required(c.specifiers, c.running), c.newer)
        << c.specifiers << " " << c.running;
}

}  // namespace
}  // namespace korvel::plugins
