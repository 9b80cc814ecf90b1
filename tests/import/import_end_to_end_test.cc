// recur-import with the real tools: small programs of C and C++ taken from
// their sources through GCC's -fcallgraph-info, cflow, and clang with
// llvm-link and opt, to call.grp and recur, whose report must be the
// expected set. The tools come from the machine (CI installs them); a test
// whose tool is missing says so and is skipped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "process_support.h"
#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;
using testing::shell;

using testing::Outcome;
using testing::RunOptions;
using testing::TempDir;

// A fresh directory with the sources of one of the test programs.
void copy_program(const TempDir& dir, const char* program) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(RECUR_TEST_DATA "/import/") + program)) {
    std::filesystem::copy(entry.path(), dir.file(entry.path().filename().string()));
  }
}

// The standard error of a good import: its summary line alone.
bool summary_alone(const std::string& error) {
  return error.rfind("recur-import: ", 0) == 0 &&
         (error.find(" with no definition\n") != std::string::npos ||
          error.find(": not known from DOT\n") != std::string::npos) &&
         std::count(error.begin(), error.end(), '\n') == 1;
}

// recur-import on the files, then recur: the report's names, sorted.
std::set<std::string> imported_report(const TempDir& dir,
                                      const std::vector<std::string>& files) {
  RunOptions options;
  options.arguments = files;
  const Outcome imported = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(imported.status, 0) << imported.error;
  EXPECT_TRUE(summary_alone(imported.error)) << imported.error;
  testing::write_file(dir.file("call.grp"), imported.output);
  const Outcome run = testing::run_program(RECUR_BINARY, dir);
  EXPECT_EQ(run.status, 0);
  return testing::report_names(run.report.value_or(""));
}

std::set<std::string> expected_c() {
  std::set<std::string> names;
  const std::string text = testing::read_file(RECUR_TEST_DATA "/import/c/expected");
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    names.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// The ways in, as the README gives them.
constexpr char kGccWay[] = "gcc -O0 -fcallgraph-info -c *.c";
constexpr char kClangWay[] =
    "for f in *.c; do"
    " clang -O0 -Xclang -disable-O0-optnone -emit-llvm -c \"$f\" -o \"${f%.c}.bc\" || exit 1;"
    " done"
    " && llvm-link *.bc -o program.bc"
    " && opt -enable-new-pm=0 -instcombine -dot-callgraph program.bc -o /dev/null";

TEST(ImportC, ThroughGcc) {
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  TempDir dir;
  copy_program(dir, "c");
  shell(dir, kGccWay);
  EXPECT_EQ(imported_report(dir, {"main.ci", "parse.ci", "util.ci"}), expected_c());
}

// cflow takes a function named in a call's arguments for a call, so it
// sees bounce call itself where the call goes through a pointer.
TEST(ImportC, ThroughCflowInEveryBriefLayout) {
  if (!have("cflow")) GTEST_SKIP() << "no cflow";
  std::set<std::string> expected = expected_c();
  expected.insert("bounce");
  for (const char* flags : {"", "--omit-arguments", "--format=posix",
                            "--format=posix --omit-arguments", "--number"}) {
    TempDir dir;
    copy_program(dir, "c");
    shell(dir, std::string("cflow --brief --all ") + flags + " main.c parse.c util.c > program.cflow");
    EXPECT_EQ(imported_report(dir, {"program.cflow"}), expected) << flags;
  }
}

// cflow's default layout writes a subtree again at every call: read right,
// with a warning that points to --brief.
TEST(ImportC, CflowNotBriefIsReadWithAWarning) {
  if (!have("cflow")) GTEST_SKIP() << "no cflow";
  TempDir dir;
  testing::write_file(dir.file("a.c"),
                      "void leaf(void) {}\nvoid mid(void) { leaf(); }\n"
                      "void one(void) { mid(); }\nvoid two(void) { mid(); }\n");
  shell(dir, "cflow --all a.c > program.cflow");
  RunOptions options;
  options.arguments = {"program.cflow"};
  const Outcome imported = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(imported.status, 0);
  EXPECT_EQ(imported.error.substr(0, imported.error.find('\n') + 1),
            "recur-import: program.cflow: warning: not cflow's brief layout (a subtree "
            "written again at every call): cflow --brief --all writes each once\n");
  shell(dir, "cflow --brief --all a.c > brief.cflow");
  options.arguments = {"brief.cflow"};
  const Outcome brief = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(brief.output, imported.output);
}

// llvm-link renames the static functions that share a name: main.c's,
// linked first, keeps "helper".
TEST(ImportC, ThroughClangLlvmLinkAndOpt) {
  if (!have("clang") || !have("llvm-link") || !have("opt")) {
    GTEST_SKIP() << "no clang, llvm-link or opt";
  }
  TempDir dir;
  copy_program(dir, "c");
  shell(dir, kClangWay);
  std::set<std::string> expected = expected_c();
  expected.erase("main.c:helper");
  expected.insert("helper");
  EXPECT_EQ(imported_report(dir, {"program.bc.callgraph.dot"}), expected);
}

// Where a struct differs between two files, llvm-link wraps the calls in
// bitcasts, which opt -dot-callgraph counts only once -instcombine has
// made them plain calls (at -O0, without optnone, or it does nothing).
TEST(ImportC, ClangWaySeesCallsThatLinkingCast) {
  if (!have("clang") || !have("llvm-link") || !have("opt")) {
    GTEST_SKIP() << "no clang, llvm-link or opt";
  }
  TempDir dir;
  testing::write_file(dir.file("a.c"),
                      "struct ctx{int n;};void f(struct ctx*);void g(struct ctx*c){f(c);}\n");
  testing::write_file(dir.file("b.c"),
                      "struct ctx{long n;};void g(struct ctx*);void f(struct ctx*c){g(c);}\n");
  shell(dir, kClangWay);
  EXPECT_EQ(imported_report(dir, {"program.bc.callgraph.dot"}),
            (std::set<std::string>{"f", "g"}));
}

// A file that fails to compile ends the clang way, not only its own part.
TEST(ImportC, ClangWayStopsAtAFailedCompile) {
  if (!have("clang")) GTEST_SKIP() << "no clang";
  TempDir dir;
  copy_program(dir, "c");
  testing::write_file(dir.file("broken.c"), "int broken(void) { return }\n");
  const std::string line = "cd '" + dir.path() + "' && (" + kClangWay + ") >command.log 2>&1";
  EXPECT_NE(::system(line.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("program.bc")));
}

// The C++ program's recursive four, whoever names them: GCC names the
// template's and the lambda's instances by their file, clang mangles the
// lambda its own way.
void expect_the_cpp_four(std::set<std::string> names) {
  std::set<std::string> bare;
  for (const std::string& name : names) {
    const size_t colon = name.find(".cpp:");
    bare.insert(colon == std::string::npos ? name : name.substr(colon + 5));
  }
  std::vector<std::string> lambdas;
  for (const std::string& name : bare) {
    // _ZZ4mainE...cl...: the call operator of a lambda in main
    if (name.rfind("_ZZ4mainE", 0) == 0 && name.find("cl", 9) != std::string::npos) {
      lambdas.push_back(name);
    }
  }
  EXPECT_EQ(lambdas.size(), 1u);
  for (const std::string& lambda : lambdas) bare.erase(lambda);
  EXPECT_EQ(bare, (std::set<std::string>{"_Z3sumIiET_RKSt6vectorIS0_SaIS0_EEm",
                                         "_ZNK4Tree5depthEi", "_ZltRK4TreeS1_"}));
}

TEST(ImportCpp, ThroughGcc) {
  if (!have("g++")) GTEST_SKIP() << "no g++";
  TempDir dir;
  copy_program(dir, "cpp");
  shell(dir, "g++ -O0 -fcallgraph-info -c tree.cpp main.cpp");
  expect_the_cpp_four(imported_report(dir, {"tree.ci", "main.ci"}));
}

TEST(ImportCpp, ThroughClangLlvmLinkAndOpt) {
  if (!have("clang++") || !have("llvm-link") || !have("opt")) {
    GTEST_SKIP() << "no clang++, llvm-link or opt";
  }
  TempDir dir;
  copy_program(dir, "cpp");
  shell(dir,
        "for f in tree main; do clang++ -std=c++17 -O0 -Xclang -disable-O0-optnone"
        " -emit-llvm -c $f.cpp -o $f.bc || exit 1; done"
        " && llvm-link main.bc tree.bc -o program.bc"
        " && opt -enable-new-pm=0 -instcombine -dot-callgraph program.bc -o /dev/null");
  expect_the_cpp_four(imported_report(dir, {"program.bc.callgraph.dot"}));
}

// googletest's own sources (wherever libgtest-dev is), through GCC at -O0
// and through the clang way: the same recursive functions. GCC names an
// internal-linkage function by its file, clang by itself: compared
// without the file.
TEST(ImportCpp, GoogletestThroughGccAndClangAgree) {
  const std::string root = "/usr/src/googletest/googletest";
  if (!std::filesystem::exists(root + "/src/gtest-all.cc")) GTEST_SKIP() << "no googletest sources";
  if (!have("g++") || !have("clang++") || !have("llvm-link") || !have("opt")) {
    GTEST_SKIP() << "no g++, clang++, llvm-link or opt";
  }
  const std::string flags = " -std=c++17 -O0 -I " + root + "/include -I " + root + " -c " + root +
                            "/src/gtest-all.cc";
  TempDir dir;
  shell(dir, "g++ -fcallgraph-info" + flags + " -o gtest-all.o");
  std::set<std::string> by_gcc;
  for (const std::string& name : imported_report(dir, {"gtest-all.ci"})) {
    by_gcc.insert(name.substr(name.rfind(':') + 1));
  }
  shell(dir, "clang++ -Xclang -disable-O0-optnone -emit-llvm" + flags +
                 " -o gtest-all.bc && llvm-link gtest-all.bc -o program.bc"
                 " && opt -enable-new-pm=0 -instcombine -dot-callgraph program.bc -o /dev/null");
  const std::set<std::string> by_clang = imported_report(dir, {"program.bc.callgraph.dot"});
  EXPECT_EQ(by_gcc, by_clang);
  EXPECT_TRUE(by_gcc.count("_ZNK7testing8internal8FilePath28CreateDirectoriesRecursivelyEv"));
}

// cflow reads C only: on C++ it finds no recursion, and what it writes
// still imports.
TEST(ImportCpp, CflowSeesNoRecursionInCpp) {
  if (!have("cflow")) GTEST_SKIP() << "no cflow";
  TempDir dir;
  copy_program(dir, "cpp");
  shell(dir, "cflow --brief --all tree.cpp main.cpp > program.cflow 2>/dev/null || true");
  EXPECT_TRUE(imported_report(dir, {"program.cflow"}).empty());
}

}  // namespace
}  // namespace recur

namespace recur {
namespace {

// A build by absolute path outside the source tree, as CMake's: with
// --root, the names, the sites, an allow file and the SARIF log hold no
// absolute path, so that they travel with the code.
TEST(ImportC, AnAbsolutePathBuildWritesRelativeNames) {
  if (!testing::have("gcc")) GTEST_SKIP() << "no gcc";
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("build"));
  testing::write_file(dir.file("src/a.c"),
                      "static int helper(int n) { return n > 0 ? helper(n - 1) : 0; }\n"
                      "int main(void) { return helper(3); }\n");
  testing::shell(dir, "cd build && gcc -O0 -fcallgraph-info=su -c '" + dir.path() + "/src/./a.c'");
  auto run = [&](const char* binary, std::vector<std::string> arguments) {
    return testing::run_with(binary, dir, std::move(arguments));
  };
  testing::Outcome outcome =
      run(RECUR_IMPORT_BINARY, {"--root", ".", "--sites", "sites.txt", "-o", "call.grp", "build"});
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(testing::read_file(dir.file("call.grp")), "src/a.c:helper -> src/a.c:helper\nmain -> src/a.c:helper\n");
  const std::string sites = testing::read_file(dir.file("sites.txt"));
  EXPECT_EQ(sites.find(dir.path()), std::string::npos) << sites;
  EXPECT_NE(sites.find("src/a.c:helper src/a.c:helper src/a.c:1:"), std::string::npos) << sites;
  outcome = run(RECUR_CYCLES_BINARY, {});
  EXPECT_EQ(outcome.output, "1: src/a.c:helper\n");
  outcome = run(RECUR_CYCLES_BINARY, {"--sarif", "--sites", "sites.txt"});
  EXPECT_EQ(outcome.output.find("file://"), std::string::npos);
  EXPECT_NE(outcome.output.find("\"uri\": \"src/a.c\", \"uriBaseId\": \"SRCROOT\""), std::string::npos);
  // recur-stack reads the same .ci by the same names.
  outcome = run(RECUR_STACK_BINARY, {"--root", ".", "--target", "x86-64", "-e", "helper", "build/a.ci"});
  EXPECT_EQ(outcome.output.substr(0, 17), "src/a.c:helper: u") << outcome.output << outcome.error;
  EXPECT_EQ(outcome.output.find(dir.path()), std::string::npos) << outcome.output;
}

}  // namespace
}  // namespace recur
