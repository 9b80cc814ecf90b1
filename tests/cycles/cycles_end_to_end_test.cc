// Runs the built recur-cycles in a fresh directory and compares bytes: what
// it writes to standard output and standard error, and its exit status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_support.h"
#include "test_support.h"

namespace recur {
namespace {

using testing::Outcome;
using testing::RunOptions;
using testing::Stream;
using testing::TempDir;
using testing::write_file;

// Two knots sit in this graph: expr, term and factor reach one another through term -> expr and
// through factor -> expr, and main calls itself. parse and print lie on no cycle, so the full
// listing is "3: factor expr term" and "1: main".
const char kExample[] =
    "main -> parse\nparse -> expr\nexpr -> term\nterm -> expr\n"
    "term -> factor\nfactor -> expr\nmain -> main\nmain -> print\n";

// Each call makes its own directory, so no run sees files that another left. A null call_graph
// writes no call.grp at all, which differs from an empty string. Tests that need two runs in one
// directory call run_program themselves.
Outcome cycles_on(const char* call_graph, const RunOptions& options = {}) {
  TempDir dir;
  if (call_graph != nullptr) write_file(dir.file("call.grp"), call_graph);
  return testing::run_program(RECUR_CYCLES_BINARY, dir, options);
}

// The table fills this by position, so a field added or moved here shifts the meaning of every
// row. what only labels a failed expectation.
struct CyclesCase {
  const char* what;
  const char* call_graph;
  std::vector<std::string> arguments;
  int status;
  std::string output;
  std::string error;
};

TEST(RecurCycles, CasesOfTheCommandLine) {
  // In these rows status 2 goes with a wrong command line, and status 1 with a missing call.grp or
  // a name that fits no procedure or several. Complaints about names are expected on standard
  // output, among the answers. Of the three library knots' rows, bar with baz and foo alone are
  // left out, but _Z4userv with _ZSt3sortv stays because one member is the user's. The literal
  // after \x1A is split because a hex escape takes in every hex digit that follows, and b is one.
  const CyclesCase cases[] = {
      {"knots", kExample, {}, 0, "3: factor expr term\n1: main\n", ""},
      {"names", kExample, {"term", "main", "factor", "parse"}, 0,
       "term -> expr -> term\nmain -> main\nfactor -> expr -> term -> factor\n"
       "parse: not recursive\n",
       ""},
      {"a name not there", kExample, {"expr", "nowhere"}, 1,
       "expr -> term -> expr\nnowhere: no such procedure\n", ""},
      {"a terminal's escape in a name", "a\x1b[2J -> a\x1b[2J\n", {}, 0,
       "1: a\\x1b[2J\n", ""},
      {"no knots", "a -> b\n", {}, 0, "", ""},
      {"names after the options' end", kExample, {"--", "--dot"}, 1,
       "--dot: no such procedure\n", ""},
      {"a wrong option", kExample, {"--cycle"}, 2, "",
       "recur-cycles: unrecognized option '--cycle'\n"
       "Try 'recur-cycles --help' for more information.\n"},
      {"no call.grp", nullptr, {}, 1, "", "Error while opening files...\r\n"},
      {"a name with a space", kExample, {"a b"}, 1, "a b: no such procedure\n", ""},
      {"--check with a name", kExample, {"--check", "main"}, 2, "",
       "recur-cycles: --check and --sarif take no names and no --dot\n"
       "Try 'recur-cycles --help' for more information.\n"},
      {"a static function by its bare name",
       "lex.c:save -> lex.c:save\nparse.c:load -> parse.c:emit\nmain -> lex.c:save\n",
       {"save", "emit"}, 0, "lex.c:save -> lex.c:save\nparse.c:emit: not recursive\n", ""},
      {"a bare name of two", "lex.c:save -> lex.c:save\nparse.c:save -> lex.c:save\n",
       {"save"}, 1, "save: names several procedures: lex.c:save parse.c:save\n", ""},
      {"the reading stopped before the end",
       "a -> a\nb -> b\n\nhand written\nc -> c\n", {}, 0, "1: a\n1: b\n",
       "recur-cycles: call.grp:4: warning: reading stopped here: not a whole call\n"},
      {"a call cut short by the end", "a -> a\nb ->", {}, 0, "1: a\n",
       "recur-cycles: call.grp:2: warning: reading stopped here: not a whole call\n"},
      {"the end mark is no stop", "a -> a\n\x1A" "b c d\n", {}, 0, "1: a\n", ""},
      {"the standard library's own knots left out",
       "_ZNSt6vectorIiSaIiEE3fooEv -> _ZNSt6vectorIiSaIiEE3fooEv\n"
       "x.cc:_ZN9__gnu_cxx3barEv -> _ZSt3bazv\n_ZSt3bazv -> x.cc:_ZN9__gnu_cxx3barEv\n"
       "_Z4userv -> _ZSt3sortv\n_ZSt3sortv -> _Z4userv\n",
       {}, 0, "2: _Z4userv _ZSt3sortv\n",
       "recur-cycles: 2 knots of the C++ standard library's own functions left out "
       "(--system shows them)\n"},
      {"--system shows them", "_ZSt3bazv -> _ZSt3bazv\n", {"--system"}, 0,
       "1: _ZSt3bazv\n", ""},
      {"demangled", "t.cc:_ZNK4Tree5depthEi -> t.cc:_ZNK4Tree5depthEi\n_Zbad -> _Zbad\n",
       {"--demangle"}, 0, "1: t.cc:Tree::depth(int)\\x20const\n1: _Zbad\n", ""},
  };
  for (const CyclesCase& c : cases) {
    RunOptions options;
    options.arguments = c.arguments;
    const Outcome outcome = cycles_on(c.call_graph, options);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.output, c.output) << c.what;
    // getopt names the program as it was run: by its full path here.
    std::string error = outcome.error;
    const std::string path = std::string(RECUR_CYCLES_BINARY) + ":";
    // Replaces the path only at the very start of the text, so messages that already begin with
    // "recur-cycles:" pass unchanged, and so does the "Try" line, which is compared as it was
    // written.
    if (error.rfind(path, 0) == 0) error.replace(0, path.size(), "recur-cycles:");
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(RecurCycles, HelpAndVersion) {
  RunOptions options;
  options.arguments = {"--help"};
  Outcome outcome = cycles_on(kExample, options);
  EXPECT_EQ(outcome.status, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test: the rest of
  // the help text may change without breaking it.
  EXPECT_EQ(outcome.output.rfind("Usage: recur-cycles [OPTION]... [--] [NAME...]\n", 0), 0u);
  EXPECT_EQ(outcome.error, "");
  options.arguments = {"--version"};
  outcome = cycles_on(kExample, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output.rfind("recur-cycles (recur) ", 0), 0u);
}

// It reads call.grp as recur does and never writes recur.prc.
TEST(RecurCycles, LeavesTheReportAlone) {
  TempDir dir;
  write_file(dir.file("call.grp"), kExample);
  Outcome outcome = testing::run_program(RECUR_CYCLES_BINARY, dir);
  EXPECT_FALSE(outcome.report.has_value());
  // The first run shows that no report is created, this second one in the same directory that an
  // existing report keeps its bytes. Either check alone would miss the other case.
  write_file(dir.file("recur.prc"), "earlier\r\n");
  outcome = testing::run_program(RECUR_CYCLES_BINARY, dir);
  EXPECT_EQ(outcome.report, "earlier\r\n");
}

// Output into "| head" ends quietly; a full disk is a failure.
TEST(RecurCycles, OutputThatFails) {
  std::string many;
  // Every procedure calls itself, so each is a knot with a line of its own, "1: f0" and so on:
  // nearly 489,000 bytes in all. That is far more than a usual output buffer holds, so writes fail
  // while the listing is still under way and not just at the final flush.
  for (int i = 0; i < 50000; ++i) {
    const std::string name = std::to_string(i);
    many.append("f").append(name).append(" -> f").append(name).append("\n");
  }
  TempDir dir;
  write_file(dir.file("call.grp"), many);
  RunOptions options;
  options.output = Stream::kGonePipe;
  Outcome outcome = testing::run_program(RECUR_CYCLES_BINARY, dir, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error, "");
  options.output = Stream::kFull;
  outcome = testing::run_program(RECUR_CYCLES_BINARY, dir, options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "Error while writing files...\r\n");
}

// Keeps standard output alone. Exit status and standard error are dropped, so a test that cares
// about them has to use cycles_on.
std::string drawn(const char* call_graph, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.arguments = arguments;
  return cycles_on(call_graph, options).output;
}

// What --dot draws: a call read twice once; with names only the cycles'
// procedures and the calls among them, unless --whole; a large knot as one
// box, unless --whole.
TEST(RecurCycles, DotDrawsWhatHelps) {
  // Node numbers do not follow the order of reading: a is read first and is p1. The call a -> b
  // stands twice in the input, yet the one line "p1" -> "p0" is expected.
  EXPECT_EQ(drawn("a -> b\nb -> a\na -> b\n", {"--dot"}),
            "digraph recursion {\n  node [shape=box];\n"
            "  subgraph cluster_1 {\n    label=\"knot 1\";\n"
            "    \"p1\" [label=\"a\"];\n    \"p0\" [label=\"b\"];\n"
            "    \"p1\" -> \"p0\";\n    \"p0\" -> \"p1\";\n  }\n}\n");
  // expr -> term -> expr, and factor, which the cycle does not pass.
  const std::string named = drawn(kExample, {"--dot", "term"});
  // The graph is streamed into the failure message, since a bare find result would not show what
  // was drawn.
  EXPECT_EQ(named.find("factor"), std::string::npos) << named;
  EXPECT_NE(named.find("[color=red, style=bold]"), std::string::npos) << named;
  EXPECT_NE(drawn(kExample, {"--dot", "--whole", "term"}).find("factor"), std::string::npos);
  std::string ring;
  for (int i = 0; i < 60; ++i) {
    // The remainder closes the ring: for i = 59 the callee is (59 + 1) % 60 = 0, so r59 calls r0
    // and all 60 procedures form one knot.
    ring += "r" + std::to_string(i) + " -> r" + std::to_string((i + 1) % 60) + "\n";
  }
  // A small knot beside the large one, to show that boxing is decided knot by knot: m must still
  // appear under its own label.
  ring += "m -> m\n";
  const std::string boxed = drawn(ring.c_str(), {"--dot"});
  EXPECT_NE(boxed.find("// knot 2 has 60 procedures, drawn as one box: --whole draws it whole\n"),
            std::string::npos) << boxed;
  EXPECT_NE(boxed.find("\"k2\" [label=\"60 procedures\", shape=box3d];"), std::string::npos);
  // r17 stands for any member of the ring: boxed, its name must be gone, and --whole must bring it
  // back.
  EXPECT_EQ(boxed.find("r17"), std::string::npos);
  EXPECT_NE(boxed.find("label=\"m\""), std::string::npos);
  EXPECT_NE(drawn(ring.c_str(), {"--dot", "--whole"}).find("r17"), std::string::npos);
}

// The DOT is read by Graphviz, where the machine has it.
TEST(RecurCycles, DotThatGraphvizReads) {
  RunOptions options;
  options.arguments = {"--dot", "expr", "main", "nowhere"};
  // The quote in t"erm would end a DOT string early if it were written as it is. It lies on the
  // cycle of expr, so it gets drawn.
  const Outcome outcome = cycles_on("main -> main\nexpr -> t\"erm\nt\"erm -> expr\n"
                                    "caf\xE9\x1b -> caf\xE9\x1b\n",
                                    options);
  // The unknown name makes the status 1, but the drawing is still written and the complaint
  // becomes a DOT comment, which keeps the output readable to dot. These checks come before the
  // skip, so they run on machines without Graphviz too.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("// nowhere: no such procedure\n"), std::string::npos);
  EXPECT_NE(outcome.output.find("[color=red, style=bold]"), std::string::npos);
  if (::system("command -v dot >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no Graphviz dot here";
  }
  TempDir dir;
  write_file(dir.file("cycles.dot"), outcome.output);
  const std::string command =
      "dot -Tsvg " + dir.file("cycles.dot") + " -o " + dir.file("cycles.svg") +
      " 2>" + dir.file("dot.err");
  EXPECT_EQ(::system(command.c_str()), 0);
  // dot can print warnings and still exit with 0, so its standard error has to be empty as well.
  EXPECT_EQ(testing::read_file(dir.file("dot.err")), "");
  // file_size throws when the file does not exist, so a missing drawing fails the test too. The
  // bound only rules out an empty or stub file.
  EXPECT_GT(std::filesystem::file_size(dir.file("cycles.svg")), 100u);
}

}  // namespace
}  // namespace recur
