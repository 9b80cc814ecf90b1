// recur-stack with the real compilers, on a C program of known frames: the
// worst case checked against the frames the compiler wrote, what is
// unknown, assumptions, GCC's way and clang's, a measured run against its
// bound, and the faults of every input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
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
using testing::read_file;
using testing::RunOptions;
using testing::TempDir;
using testing::write_file;

Outcome stack(const TempDir& dir, std::vector<std::string> arguments) {
  return testing::run_with(RECUR_STACK_BINARY, dir, std::move(arguments));
}

// The README's example program, and the hook that measures a run of it.
void copy_program(const TempDir& dir) {
  std::filesystem::copy(RECUR_SOURCE_DIR "/examples/stack/prog.c", dir.file("prog.c"));
  std::filesystem::copy(RECUR_TEST_DATA "/stack/hook.c", dir.file("hook.c"));
}

// Each function's frame as a .ci file gives it: title: "NAME" label:
// "...\nN bytes (kind)".
std::map<std::string, unsigned long> frames_in_ci(const std::string& text) {
  std::map<std::string, unsigned long> frames;
  for (size_t at = text.find("title: \""); at != std::string::npos;
       at = text.find("title: \"", at + 1)) {
    const size_t name_end = text.find('"', at + 8);
    const std::string name = text.substr(at + 8, name_end - at - 8);
    const size_t line_end = text.find('\n', at);
    const size_t bytes = text.find(" bytes (", at);
    if (bytes == std::string::npos || bytes > line_end) continue;
    const size_t start = text.rfind("\\n", bytes) + 2;
    frames[name] = std::stoul(text.substr(start, bytes - start));
  }
  return frames;
}

// The site of the call through a pointer, as the .ci gives it.
std::string indirect_site(const std::string& text) {
  const size_t edge = text.find("targetname: \"__indirect_call\" label: \"");
  const size_t start = edge + 38;
  return text.substr(start, text.find('"', start) - start);
}

TEST(RecurStack, GccWayWithAssumptions) {
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  TempDir dir;
  copy_program(dir);
  shell(dir, "gcc -O0 -fcallgraph-info=su -c prog.c");
  const std::string ci = read_file(dir.file("prog.ci"));
  std::map<std::string, unsigned long> frame = frames_in_ci(ci);
  ASSERT_EQ(frame.count("main"), 1u) << ci;
  // Without assumptions: the recursion makes main unbounded, and every
  // unknown thing beneath it is named.
  Outcome outcome = stack(dir, {"-e", "main", "prog.ci"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')), "main: unbounded");
  for (const char* reason : {"recursion: knot of 1: walk", "dynamic frame: scratch",
                             "no frame information: printf", "call through a pointer at "}) {
    EXPECT_NE(outcome.output.find(reason), std::string::npos) << reason << "\n" << outcome.output;
  }
  // The chain main, run, step, leaf is the worst, once walk's depth, the
  // pointer's callees and printf's frame are given.
  // x86-64's red zone below the last frame: 128 bytes.
  const unsigned long chain = frame["main"] + frame["run"] + frame["step"] + frame["prog.c:leaf"] + 128;
  ASSERT_GT(chain, frame["main"] + 6 * frame["walk"] + 128);
  write_file(dir.file("assumed.txt"),
             "# what GCC cannot know\nframe printf 200\ndepth walk 6\ncalls " + indirect_site(ci) +
                 " twice prog.c:leaf\n");
  outcome = stack(dir, {"-e", "main", "--assume", "assumed.txt", "prog.ci"});
  EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')),
            "main: at least " + std::to_string(chain) + " bytes")
      << outcome.output;
  EXPECT_NE(outcome.output.find("    prog.c:leaf  " + std::to_string(frame["prog.c:leaf"]) +
                                " bytes, called at prog.c:16:"),
            std::string::npos)
      << outcome.output;
  // The variable-length array is the only unknown left; given a frame, the
  // bound is complete, and --limit holds or fails by it.
  write_file(dir.file("more.txt"), "frame scratch 64\n");
  outcome = stack(dir, {"-e", "main", "-a", "assumed.txt", "-a", "more.txt",
                        "--limit", std::to_string(chain), "prog.ci"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')),
            "main: " + std::to_string(chain) + " bytes");
  EXPECT_EQ(outcome.output.find("unknown:"), std::string::npos);
  outcome = stack(dir, {"-e", "main", "-a", "assumed.txt", "-a", "more.txt",
                        "--limit", std::to_string(chain - 1), "prog.ci"});
  EXPECT_EQ(outcome.status, 1);
  outcome = stack(dir, {"-e", "main", "-a", "assumed.txt", "--limit", "100000", "prog.ci"});
  EXPECT_EQ(outcome.status, 1) << "not complete: scratch";
  // JSON: the same entry point, its path and what is unknown.
  outcome = stack(dir, {"-e", "main", "-a", "assumed.txt", "--json", "prog.ci"});
  EXPECT_NE(outcome.output.find("{\"name\": \"main\", \"bytes\": " + std::to_string(chain) +
                                ", \"complete\": false,"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("{\"kind\": \"dynamic\", \"name\": \"scratch\", \"site\": null, "
                                "\"members\": null}"),
            std::string::npos)
      << outcome.output;
  // DOT that Graphviz reads: the graph beneath main, its worst path bold.
  outcome = stack(dir, {"-e", "main", "-a", "assumed.txt", "--dot", "prog.ci"});
  EXPECT_NE(outcome.output.find("[style=bold, color=red]"), std::string::npos) << outcome.output;
  if (have("dot")) {
    write_file(dir.file("stack.dot"), outcome.output);
    shell(dir, "dot -Tsvg stack.dot -o stack.svg");
  }
  // By default: every function that nothing outside its knot calls.
  outcome = stack(dir, {"prog.ci"});
  EXPECT_NE(outcome.output.find("\ntwice: " + std::to_string(frame["twice"] + 128) + " bytes\n"),
            std::string::npos)
      << outcome.output;
}

TEST(RecurStack, ClangWayFromStackUsageAndTheCallGraph) {
  if (!have("clang") || !have("llvm-link") || !have("opt")) GTEST_SKIP() << "no clang or LLVM";
  TempDir dir;
  copy_program(dir);
  shell(dir,
        "clang -O0 -fstack-usage -c prog.c -o prog.o"
        " && clang -O0 -Xclang -disable-O0-optnone -emit-llvm -c prog.c -o prog.bc"
        " && llvm-link prog.bc -o program.bc"
        " && opt -enable-new-pm=0 -instcombine -dot-callgraph program.bc -o /dev/null");
  // prog.su: "prog.c:LINE:NAME<TAB>BYTES<TAB>KIND".
  std::map<std::string, unsigned long> frame;
  const std::string su = read_file(dir.file("prog.su"));
  for (size_t at = 0; at < su.size();) {
    const size_t end = su.find('\n', at);
    const std::string line = su.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    frame[line.substr(line.rfind(':', tab) + 1, tab - line.rfind(':', tab) - 1)] =
        std::stoul(line.substr(tab + 1));
  }
  write_file(dir.file("assumed.txt"), "frame printf 0\ndepth walk 6\nframe scratch 8\n");
  const Outcome outcome =
      stack(dir, {"-e", "main", "-a", "assumed.txt", "prog.su", "program.bc.callgraph.dot"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  // clang's frames without the return address (8 bytes each), and the
  // red zone.
  const unsigned long chain = frame["main"] + frame["run"] + frame["step"] + frame["leaf"] + 4 * 8 + 128;
  EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')),
            "main: at least " + std::to_string(chain) + " bytes")
      << outcome.output << su;
  // No call through a pointer shows in LLVM's call graph.
  EXPECT_NE(outcome.output.find("    indirect calls not visible in this input\n"), std::string::npos)
      << outcome.output;
}

// One assumptions file for both ways: bare static names, and a line that
// the clang way cannot use is a warning there, not a failure.
TEST(RecurStack, OneAssumptionsFileServesBothWays) {
  if (!have("gcc") || !have("clang") || !have("llvm-link") || !have("opt")) GTEST_SKIP() << "no gcc or LLVM";
  TempDir dir;
  copy_program(dir);
  shell(dir,
        "gcc -O0 -ffunction-sections -fcallgraph-info=su -c prog.c -o gcc.o"
        " && clang -O0 -ffunction-sections -fstack-usage -c prog.c -o clang.o"
        " && clang -O0 -Xclang -disable-O0-optnone -emit-llvm -c prog.c -o prog.bc"
        " && opt -enable-new-pm=0 -dot-callgraph prog.bc -o /dev/null");
  write_file(dir.file("assumed.txt"),
             "frame printf 2048\nframe scratch 64\ndepth walk 6\ncalls apply twice leaf\n");
  Outcome outcome = stack(dir, {"-e", "main", "-e", "leaf", "-a", "assumed.txt", "gcc.ci"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_NE(outcome.output.find("main: "), std::string::npos);
  EXPECT_EQ(outcome.output.find("main: at least"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("prog.c:leaf: "), std::string::npos) << outcome.output;
  outcome = stack(dir, {"-e", "main", "-a", "assumed.txt", "clang.su", "prog.bc.callgraph.dot"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_NE(outcome.error.find("recur-stack: assumed.txt:4: warning: no call through a pointer in apply in this graph\n"),
            std::string::npos)
      << outcome.error;
}

// Built with -finstrument-functions, whose hook notes the lowest frame of
// any function's entry: the depth the run measures is within the bound.
TEST(RecurStack, AMeasuredRunStaysWithinTheBound) {
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  TempDir dir;
  copy_program(dir);
  shell(dir, "gcc -O0 -finstrument-functions -fcallgraph-info=su hook.c prog.c -o prog && ./prog");
  const unsigned long measured = std::stoul(read_file(dir.file("depth.txt")));
  const std::string ci = read_file(dir.file("prog-prog.ci"));
  write_file(dir.file("assumed.txt"),
             "frame __cyg_profile_func_enter 0\nframe __cyg_profile_func_exit 0\n"
             "frame printf 0\nframe scratch 64\ndepth walk 6\ncalls " +
                 indirect_site(ci) + " twice prog.c:leaf\n");
  const Outcome outcome =
      stack(dir, {"-e", "main", "-a", "assumed.txt", "--json", "prog-hook.ci", "prog-prog.ci"});
  const size_t at = outcome.output.find("\"bytes\": ");
  ASSERT_NE(at, std::string::npos) << outcome.output << outcome.error;
  const unsigned long bound = std::stoul(outcome.output.substr(at + 9));
  EXPECT_LE(measured, bound);
  EXPECT_GT(measured, bound / 2) << "a bound far above the run";
  RecordProperty("measured_bytes", static_cast<int>(measured));
  RecordProperty("bound_bytes", static_cast<int>(bound));
}

// The objects beside the .ci files, read: a real program's calls are all in
// its graph (a renamed one too), its signal handler is registered, and
// objects that cannot show everything say so.
TEST(RecurStack, ObjectFilesShowWhatTheGraphLacks) {
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  TempDir dir;
  std::filesystem::copy(RECUR_TEST_DATA "/stack/objects/io.c", dir.file("io.c"));
  shell(dir, "gcc -O2 -D_FILE_OFFSET_BITS=64 -ffunction-sections -fdata-sections -fcallgraph-info=su -c io.c");
  Outcome outcome = stack(dir, {"--entries", "registered", "io.ci"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.output.find("object code only"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("assembly"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("main: at least "), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("\nio.c:on_signal: "), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("    no frame information: *fopen64,"), std::string::npos);
  shell(dir, "gcc -O2 -fcallgraph-info=su -c io.c && gcc -O2 -flto -c io.c -o lto.o");
  outcome = stack(dir, {"io.ci", "lto.o"});
  EXPECT_EQ(outcome.error,
            "recur-stack: note: 1 object files hold no machine code (-flto): not read\n"
            "recur-stack: note: 1 object files hold functions in one section: calls and addresses within a "
            "section cannot be seen (build with -ffunction-sections)\n");
}

const std::string kNoObjects = "recur-stack: note: no object files: calls made in assembly cannot be seen\n";

TEST(RecurStack, FaultsOfEveryInput) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const std::string ci =
      "graph: { title: \"a.c\"\n"
      "node: { title: \"main\" label: \"main\\na.c:1:5\\n16 bytes (static)\" }\n"
      "edge: { sourcename: \"main\" targetname: \"__indirect_call\" label: \"a.c:1:20\" }\n}\n";
  const Case cases[] = {
      {"a .ci without its end", "in.ci", "graph: { title: \"a.c\"\n", {"in.ci"}, 1,
       "recur-stack: in.ci:2: the graph has no closing '}'\n"},
      {"not a call graph", "in.ci", "hello\n", {"in.ci"}, 1,
       "recur-stack: in.ci: not a call graph (GCC .ci, DOT or cflow) nor a .su or .o file\n"},
      {"a .su line without its kind", "in.su", "a.c:1:main\t16\n", {"in.su"}, 1,
       "recur-stack: in.su:1: expected 'file:line:name<TAB>bytes<TAB>static|dynamic|dynamic,bounded'\n"},
      {"a .su line without its place", "in.su", "main\t16\tstatic\n", {"in.su"}, 1,
       "recur-stack: in.su:1: expected 'file:line:name' before the first tab\n"},
      {"an assumption of no function: a warning, so that one file serves every build", "in.txt",
       "frame nowhere 8\n", {"--target", "x86-64", "-a", "in.txt", "g.ci"}, 0,
       "recur-stack: in.txt:1: warning: no function nowhere in this graph\n" + kNoObjects},
      {"an assumption without its bytes", "in.txt", "# c\nframe main\n", {"-a", "in.txt", "g.ci"}, 1,
       "recur-stack: in.txt:2: expected 'frame NAME BYTES'\n"},
      {"calls at no pointer's site", "in.txt", "calls a.c:9:9 main\n", {"--target", "x86-64", "-a", "in.txt", "g.ci"},
       0, "recur-stack: in.txt:1: warning: no call through a pointer at a.c:9:9 in this graph\n" + kNoObjects},
      {"a depth of 0", "in.txt", "depth main 0\n", {"-a", "in.txt", "g.ci"}, 1,
       "recur-stack: in.txt:1: expected 'depth NAME D', D at least 1\n"},
      {"an unknown assumption", "in.txt", "stack main 8\n", {"-a", "in.txt", "g.ci"}, 1,
       "recur-stack: in.txt:1: expected 'frame', 'calls', 'depth', 'never' or 'entry'\n"},
      {"an entry point of no function", "in.txt", "", {"-e", "nowhere", "g.ci"}, 1,
       "recur-stack: no function nowhere in the call graph\n"},
      {"a limit that is no number", "in.txt", "", {"--limit", "lots", "g.ci"}, 2,
       "recur-stack: --limit takes a number of bytes, not 'lots'\n"
       "Try 'recur-stack --help' for more information.\n"},
      {"no file", "in.txt", "", {}, 2,
       "recur-stack: no FILE given\nTry 'recur-stack --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("g.ci"), ci);
    write_file(dir.file(c.file), c.text);
    const Outcome outcome = stack(dir, c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace recur
