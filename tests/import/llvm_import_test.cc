// recur-import's LLVM way: calls through pointers resolved by type from
// clang's own metadata, on programs of known recursion that only those
// calls close; the resolution used by recur (--with-resolved) and by
// recur-stack (the same file as assumptions, over GCC's graph); and lua,
// whose luaB_pcall knot only the resolution shows.
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::Outcome;
using testing::read_file;
using testing::shell;
using testing::TempDir;
using testing::write_file;

// The type metadata that the resolution reads comes with -fsanitize=cfi-icall, which clang accepts
// only together with -flto. -g gives each call its line and column, from which sites such as
// calc.c:29:33 are made, and -O0 keeps calls from being optimised away before the import sees
// them.
const char kCFlags[] = "clang -O0 -g -flto -fvisibility=hidden -fsanitize=cfi-icall";
// -fwhole-program-vtables adds type metadata for classes and their vtables. It covers classes of
// hidden visibility, whose overrides must all lie in the linked program, so -fvisibility=hidden
// has to stay beside it.
const char kCppFlags[] =
    "clang++ -std=c++17 -O0 -g -flto -fvisibility=hidden -fwhole-program-vtables -fsanitize=cfi-icall";

bool have_clang() { return have("clang") && have("clang++") && have("llvm-link"); }

// The file keeps its bare name and is compiled from inside the directory, so the sites read
// calc.c:18:56 and not a path that changes with every run.
void copy_data(const TempDir& dir, const char* file) {
  std::filesystem::copy(std::string(RECUR_TEST_DATA "/resolve/") + file, dir.file(file));
}

Outcome import(const TempDir& dir, std::vector<std::string> arguments) {
  return testing::run_with(RECUR_IMPORT_BINARY, dir, std::move(arguments));
}

// recur on calls: the recursive procedures, sorted.
std::set<std::string> recursive(const TempDir& dir, const std::string& calls) {
  // recur is run with no arguments and finds its calls under this name. Each use overwrites the
  // file, so a test can ask about several imports in turn in one directory. A run that leaves no
  // report is read as an empty one.
  write_file(dir.file("call.grp"), calls);
  return testing::report_names(testing::run_program(RECUR_BINARY, dir).report.value_or(""));
}

TEST(ImportLlvm, CallsThroughFunctionPointersResolvedByType) {
  if (!have_clang()) GTEST_SKIP() << "no clang or LLVM";
  TempDir dir;
  copy_data(dir, "calc.c");
  shell(dir, std::string(kCFlags) + " -c calc.c");  // -flto: calc.o is bitcode
  Outcome outcome = import(dir, {"--resolved", "resolved.txt", "--registered", "registered.txt", "calc.o"});
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(recursive(dir, outcome.output), std::set<std::string>{}) << "no direct call recurses";
  EXPECT_EQ(read_file(dir.file("resolved.txt")),
            "# by function type, in dispatch\ncalls calc.c:29:33 again twice widened\n"
            "# unresolved calc.c:45:43 in main: no function of its type has its address taken\n"
            "# by function type, in main\ncalls calc.c:46:10 eval_negate eval_number\n"
            "# by function type, in main\ncalls calc.c:46:61 again twice widened\n"
            "# unresolved calc.c:46:71 in main: no function of its type has its address taken\n"
            "# by function type, in eval_negate\ncalls calc.c:18:56 eval_negate eval_number\n");
  // by_value is handed to qsort, whose body is not in the module, so no site in calc.c can be
  // given it as a target. It is listed apart instead.
  EXPECT_EQ(read_file(dir.file("registered.txt")), "by_value\n") << "qsort's comparator";
  // The mean is over resolved sites only: 3 targets at 29:33, 2 at 46:10, 3 at 46:61 and 2 at
  // 18:56 make 10 over 4 sites, so 2.50. The sites 45:43 and 46:71 make up the 2 unresolved.
  EXPECT_NE(outcome.error.find("6 calls through pointers (4 resolved by function type, 0 by class hierarchy, "
                               "2.50 targets a site, 2 unresolved), 1 function registered"),
            std::string::npos)
      << outcome.error;
  outcome = import(dir, {"--with-resolved", "calc.o"});
  // dispatch reaches again only through the pointer at 29:33, and again calls dispatch directly,
  // so one resolved edge closes that knot. eval_negate is among its own targets at 18:56. The
  // other targets, such as eval_number, lead back to no caller and stay out.
  EXPECT_EQ(recursive(dir, outcome.output), (std::set<std::string>{"again", "dispatch", "eval_negate"}));
  // Textual IR reads the same.
  shell(dir, "llvm-dis calc.o -o calc.ll");
  EXPECT_EQ(import(dir, {"--with-resolved", "calc.ll"}).output, outcome.output);
}

TEST(ImportLlvm, VirtualCallsResolvedByClassHierarchy) {
  if (!have_clang()) GTEST_SKIP() << "no clang or LLVM";
  TempDir dir;
  copy_data(dir, "shapes.cc");
  shell(dir, std::string(kCppFlags) + " -c shapes.cc && llvm-link shapes.o -o program.bc");
  const Outcome outcome = import(dir, {"--resolved", "resolved.txt", "--with-resolved", "program.bc"});
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  const std::string resolved = read_file(dir.file("resolved.txt"));
  // A call through a Shape reference may land in Shape's own area or in an override, so Cube,
  // Shape and Square are all targets.
  EXPECT_NE(resolved.find("# by class hierarchy, in _Z7area_ofRK5Shape\n"
                          "calls shapes.cc:30:48 _ZNK4Cube4areaEv _ZNK5Shape4areaEv _ZNK6Square4areaEv\n"),
            std::string::npos)
      << resolved;
  EXPECT_NE(resolved.find("# by class hierarchy, in _ZNK5Scope6lookupEi\n"
                          "calls shapes.cc:15:66 _ZNK5Scope6lookupEi _ZNK7Globals6lookupEi\n"),
            std::string::npos);
  // Were the edge left under the alias's name, it would end at a name with no body, and whatever
  // the constructor calls would be cut off from main.
  EXPECT_NE(outcome.output.find("\nmain -> _ZN7CounterC2Ev\n"), std::string::npos)
      << "a call of an alias is one of the function it stands for\n" << outcome.output;
  // Treating Cube's direct call of Square's area as a virtual one would bring Cube back as a
  // possible target and report a recursion that cannot happen.
  EXPECT_EQ(recursive(dir, outcome.output), std::set<std::string>{"_ZNK5Scope6lookupEi"})
      << "Cube's override calls Square's directly, and recurses not";
}

// recur-cycles --resolved: the knots of call.grp, then apart those that
// only the resolved calls make, their cycles with the resolved sites; the
// check warns of them in a kind of their own, which an allow line accepts.
TEST(ImportLlvm, RecurCyclesShowsWhatOnlyTheResolvedCallsMake) {
  if (!have_clang()) GTEST_SKIP() << "no clang or LLVM";
  TempDir dir;
  copy_data(dir, "calc.c");
  shell(dir, std::string(kCFlags) + " -c calc.c");
  // Without --with-resolved, call.grp gets the direct calls alone, and the resolved ones go only
  // to resolved.txt. The next check relies on this: no knot shows until that file is passed.
  ASSERT_EQ(import(dir, {"--resolved", "resolved.txt", "--sites", "sites.txt", "-o", "call.grp", "calc.o"}).status, 0);
  auto cycles = [&](std::vector<std::string> arguments) {
    return testing::run_with(RECUR_CYCLES_BINARY, dir, std::move(arguments));
  };
  EXPECT_EQ(cycles({}).output, "");
  // The leading number is the size of the knot, as in 'knot of 2' below, not its place in the
  // list.
  EXPECT_EQ(cycles({"--resolved", "resolved.txt"}).output,
            "1: eval_negate (through resolved calls)\n2: dispatch again (through resolved calls)\n");
  // The two steps take their sites from different files: 29:33 from resolved.txt, marked as
  // resolved, and the direct call at 27:42 from sites.txt.
  EXPECT_EQ(cycles({"--resolved", "resolved.txt", "--sites", "sites.txt", "dispatch"}).output,
            "dispatch -> again (calc.c:29:33, resolved by type) -> dispatch (calc.c:27:42)\n");
  Outcome check = cycles({"--resolved", "resolved.txt", "--sites", "sites.txt", "--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output,
            "calc.c:18:56: warning: recursion through resolved calls: eval_negate -> eval_negate [knot of 1]\n"
            "calc.c:27:42: warning: recursion through resolved calls: dispatch -> again -> dispatch [knot of 2]\n");
  // An allow line is a size and its names, without the words '(through resolved calls)' that the
  // listing adds.
  write_file(dir.file("accepted.txt"), "1: eval_negate\n2: dispatch again\n");
  check = cycles({"--resolved", "resolved.txt", "--check", "--allow", "accepted.txt"});
  EXPECT_EQ(check.status, 0) << check.output;
  // The comment lines of a resolved file carry data: without a '# by ..., in CALLER' line above
  // it, a 'calls' line has no caller, so it is refused.
  write_file(dir.file("bad.txt"), "calls calc.c:1:1 f\n");
  check = cycles({"--resolved", "bad.txt"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.error,
            "recur-cycles: bad.txt:1: expected 'calls SITE NAME...' after '# by ..., in CALLER', as "
            "recur-import --resolved writes them\n");
}

// A module cut short, or text that only starts as IR: the reader's fault,
// named, and nothing written.
TEST(ImportLlvm, AModuleLlvmCannotReadIsAFault) {
  TempDir dir;
  // The explicit length of 8 keeps the two zero bytes at the end, where a plain C string would
  // stop at the first of them.
  write_file(dir.file("cut.bc"), std::string("BC\xC0\xDE\x35\x14\x00\x00", 8));
  write_file(dir.file("bad.ll"), "; ModuleID = 'x'\ndefine i32 @f( {\n");
  for (const char* file : {"cut.bc", "bad.ll"}) {
    const Outcome outcome = import(dir, {"-o", "call.grp", file});
    EXPECT_EQ(outcome.status, 1) << file;
    EXPECT_EQ(outcome.error.rfind(std::string("recur-import: ") + file, 0), 0u) << outcome.error;
    // The text is matched only as far as 'LLVM ', so that the test does not depend on how the
    // message goes on.
    EXPECT_NE(outcome.error.find("not a module LLVM "), std::string::npos) << outcome.error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("call.grp")));
  }
}

// clang's resolution as recur-stack's assumptions over GCC's graph: the
// resolved pointer calls are calls, the unresolved ones stay unknown.
TEST(ImportLlvm, ResolvedCallsServeRecurStack) {
  if (!have_clang() || !have("gcc")) GTEST_SKIP() << "no clang, LLVM or gcc";
  TempDir dir;
  copy_data(dir, "calc.c");
  // clang's output is named calc.bc because gcc writes its own calc.o here. Both compile the same
  // text, so their sites agree on file, line and column, which is what ties a resolved call to
  // GCC's edge.
  shell(dir, std::string(kCFlags) + " -c calc.c -o calc.bc && gcc -O0 -fcallgraph-info=su -c calc.c");
  ASSERT_EQ(import(dir, {"--resolved", "resolved.txt", "calc.bc"}).status, 0);
  const Outcome outcome = testing::run_with(RECUR_STACK_BINARY, dir, {"-e", "main", "-a", "resolved.txt", "calc.ci"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  // GCC's graph says calc.c:again where resolved.txt says plain again, so the knot appears only if
  // the bare name is matched to the one with its file.
  EXPECT_NE(outcome.output.find("recursion: knot of 2: calc.c:again dispatch"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("recursion: knot of 1: calc.c:eval_negate"), std::string::npos);
  EXPECT_NE(outcome.output.find("call through a pointer at calc.c:45:43 in main"), std::string::npos);
  EXPECT_EQ(outcome.output.find("call through a pointer at calc.c:46:10"), std::string::npos) << "resolved";
}

// lua's luaB_pcall calls itself again through lua_pcallk, luaD_call and the
// (*f)(L) of precallC: a knot that only the resolution shows; every knot of
// the direct calls is still there.
TEST(ImportLlvm, LuasPcallKnotAppearsOnlyWithTheResolution) {
  if (!have_clang()) GTEST_SKIP() << "no clang or LLVM";
  const std::filesystem::path lua = std::filesystem::path(RECUR_SOURCE_DIR) / "../shared/realcode/lua";
  if (!std::filesystem::exists(lua / "lbaselib.c")) GTEST_SKIP() << "no ../shared/realcode/lua";
  TempDir dir;
  std::string compile = "set -e; for f in";
  for (const auto& entry : std::filesystem::directory_iterator(lua)) {
    const std::string name = entry.path().filename().string();
    // onelua.c includes the other sources and luac.c brings a second main, so linking either with
    // the rest would define the same symbols twice.
    if (entry.path().extension() == ".c" && name != "ltests.c" && name != "onelua.c" && name != "luac.c") {
      compile += " '" + entry.path().string() + "'";
    }
  }
  // With set -e the first failed compile ends the line. basename puts each object in the test's
  // directory, not beside lua's sources, and *.o then finds them all.
  compile += "; do " + std::string(kCFlags) + " -c \"$f\" -o \"$(basename \"$f\" .c).o\"; done;"
             " llvm-link *.o -o lua.bc";
  shell(dir, compile);
  const Outcome direct = import(dir, {"lua.bc"});
  ASSERT_EQ(direct.status, 0) << direct.error;
  const Outcome resolved = import(dir, {"--with-resolved", "lua.bc"});
  ASSERT_EQ(resolved.status, 0) << resolved.error;
  const std::set<std::string> before = recursive(dir, direct.output);
  const std::set<std::string> after = recursive(dir, resolved.output);
  EXPECT_EQ(before.count("luaB_pcall"), 0u);
  EXPECT_EQ(after.count("luaB_pcall"), 1u);
  // std::includes needs both ranges sorted, which std::set gives. Resolution only adds edges, so
  // it may add recursive procedures but never take one away.
  EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
  RecordProperty("recursive_direct", static_cast<int>(before.size()));
  RecordProperty("recursive_resolved", static_cast<int>(after.size()));
}

}  // namespace
}  // namespace recur
