// The README's commands, run as written: each way from sources to a
// report on the C test program, and each transcript ("$ command" and what
// it prints) compared with what the commands print now.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;

using testing::read_file;
using testing::TempDir;

// The README's fenced blocks of the kind asked for ("" for plain ones).
std::vector<std::string> readme_blocks(const std::string& kind = "") {
  const std::string text = read_file(RECUR_SOURCE_DIR "/README.md");
  std::vector<std::string> blocks;
  for (size_t at = text.find("\n```"); at != std::string::npos;) {
    const size_t open_end = text.find('\n', at + 4);
    if (open_end == std::string::npos) break;
    const std::string tag = text.substr(at + 4, open_end - at - 4);
    const size_t end = text.find("\n```\n", open_end);
    if (end == std::string::npos) break;
    if (tag == kind) blocks.push_back(text.substr(open_end + 1, end - open_end));
    at = text.find("\n```", end + 5);
  }
  return blocks;
}

// Runs a script with the built programs first on the PATH; its output
// and errors, together, are in dir/out.
int run_script(const std::string& dir, const std::string& script) {
  testing::write_file(dir + "/script.sh", script);
  const std::string bin = std::filesystem::path(RECUR_BINARY).parent_path().string();
  const std::string line = "cd '" + dir + "' && PATH='" + bin + "':\"$PATH\" bash script.sh >out 2>&1";
  return ::system(line.c_str());
}

TEST(Readme, EachWayInGivesTheProgramsRecursion) {
  const std::set<std::string> expected = {"fact", "factor", "is_even", "is_odd",
                                          "main.c:helper", "parse", "term"};
  size_t ways = 0;
  for (const std::string& block : readme_blocks()) {
    if (block.find("recur-import") == std::string::npos ||
        block.find("&& recur\n") == std::string::npos || block.find("$ ") != std::string::npos) {
      continue;
    }
    ++ways;
    if (!have("gcc") || !have("cflow") || !have("clang") || !have("llvm-link")) {
      GTEST_SKIP() << "no gcc, cflow, clang or llvm-link";
    }
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(RECUR_TEST_DATA "/import/c")) {
      if (entry.path().extension() == ".c") {
        std::filesystem::copy(entry.path(), dir.file(entry.path().filename().string()));
      }
    }
    ASSERT_EQ(run_script(dir.path(), "set -e\n" + block), 0)
        << block << read_file(dir.file("out"));
    std::set<std::string> names = testing::report_names(read_file(dir.file("recur.prc")));
    // cflow takes the function that bounce names in its call for a call;
    // llvm-link keeps the first static helper's name.
    names.erase("bounce");
    if (names.erase("helper") > 0) names.insert("main.c:helper");
    EXPECT_EQ(names, expected) << block;
  }
  EXPECT_EQ(ways, 3u);
}

TEST(Readme, TranscriptsPrintWhatTheySay) {
  size_t transcripts = 0;
  for (const std::string& block : readme_blocks()) {
    if (block.rfind("$ ", 0) != 0) continue;
    ++transcripts;
    std::string script = "exec 2>&1\n";
    std::string expected;
    for (size_t at = 0; at < block.size();) {
      const size_t end = block.find('\n', at);
      const std::string line = block.substr(at, end - at);
      at = end + 1;
      if (line.rfind("$ ", 0) == 0) {
        script += line.substr(2) + "\n";
      } else {
        expected += line + "\n";
      }
    }
    TempDir dir;
    std::filesystem::copy(RECUR_SOURCE_DIR "/examples", dir.file("examples"),
                          std::filesystem::copy_options::recursive);
    run_script(dir.path(), script);
    EXPECT_EQ(read_file(dir.file("out")), expected) << block;
  }
  EXPECT_GE(transcripts, 2u);
}

// The Makefile's check: it passes with every knot accepted, and fails the
// build with a warning at a call's site once one is not.
TEST(Readme, MakefileCheckFailsOnANewRecursion) {
  if (!have("gcc") || !have("make")) GTEST_SKIP() << "no gcc or make";
  const std::vector<std::string> makefiles = readme_blocks("make");
  ASSERT_EQ(makefiles.size(), 1u);
  TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(RECUR_TEST_DATA "/import/c")) {
    std::filesystem::copy(entry.path(), dir.file(entry.path().filename().string()));
  }
  testing::write_file(dir.file("Makefile"), makefiles[0]);
  testing::write_file(dir.file("accepted.txt"),
                      "3: factor parse term\n2: is_even is_odd\n1: fact\n1: main.c:helper\n");
  EXPECT_EQ(run_script(dir.path(), "make recursion-check\n"), 0) << read_file(dir.file("out"));
  testing::write_file(dir.file("accepted.txt"), "1: fact\n");
  EXPECT_NE(run_script(dir.path(), "make recursion-check\n"), 0);
  const std::string out = read_file(dir.file("out"));
  EXPECT_NE(out.find("parse.c:8:34: warning: recursion: factor -> parse -> term -> factor"),
            std::string::npos) << out;
}

}  // namespace
}  // namespace recur
