// recur-stack's rules run end to end on small .ci files: sums past 64
// bits, limits per entry point and their messages, the assumptions and
// their mistakes, what odd inputs give, and text that grows with the
// graph. Each case: files, arguments, status, standard error, and what
// standard output holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "process_support.h"
#include "test_support.h"

namespace recur {
namespace {

using testing::Outcome;
using testing::TempDir;
using testing::write_file;

// Builds small call graphs as .ci text, runs the recur-stack binary on them, and compares its
// status and output with figures worked out by hand. The text helpers nest: node and edge give
// single lines and ci wraps them into a whole graph. Table rows go through run_cases, each in a
// directory of its own, while stack_on and the direct calls of run_with hand back an Outcome for
// closer checks. Many rows share kProgram, so a changed frame or edge there moves the expected
// totals of several tests.
std::string node(const std::string& name, const std::string& bytes, const std::string& kind = "static") {
  // The doubled backslash puts a backslash and an n into the label, as .ci files have it, not a
  // line break. Name, place and size are the label's three parts.
  return "node: { title: \"" + name + "\" label: \"" + name + "\\nm.c:1:1\\n" + bytes + " bytes (" + kind +
         ")\" }\n";
}
// Edges that name no site share m.c:2:3, which is why expected paths say "called at m.c:2:3". The
// same name for both ends makes a function that calls itself.
std::string edge(const std::string& from, const std::string& to, const std::string& site = "m.c:2:3") {
  return "edge: { sourcename: \"" + from + "\" targetname: \"" + to + "\" label: \"" + site + "\" }\n";
}
std::string ci(const std::string& body) { return "graph: { title: \"m.c\"\n" + body + "}\n"; }

// Standard error is compared whole, so this note's place counts: warnings about a line of an input
// file come before it, limit errors after it, and runs that stop on bad input do not print it.
const std::string kNote = "recur-stack: note: no object files: calls made in assembly cannot be seen\n";

// main (16) -> a (100) <-> b (50), a -> leaf (8); c (24) calls through a
// pointer at two sites, one a path with a space.
const std::string kProgram =
    ci(node("main", "16") + node("a", "100") + node("b", "50") + node("leaf", "8") + node("c", "24") +
       edge("main", "a") + edge("a", "b") + edge("b", "a") + edge("a", "leaf") + edge("main", "c") +
       edge("c", "__indirect_call", "my dir/m.c:9:3") + edge("c", "__indirect_call", "m.c:10:3") +
       edge("c", "__indirect_call", "m.c:10:3"));

// Rows fill this by position, so a new field or a new order means changing each table.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> arguments;
  int status;
  // The exact text, line ends included; an empty string would demand a silent run.
  std::string error;
  // Parts may stand anywhere and in any order; an empty list checks nothing of standard output.
  std::vector<std::string> output;  // each in standard output
};

// The checks are EXPECT, so one failing row does not keep the later rows from running; what tells
// them apart in the messages.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
    // A red zone of 0 keeps it out of the totals, so that a .ci chain costs just the sum of its
    // frames: main 16, a 100 and leaf 8 make 124.
    std::vector<std::string> arguments = {"--target", "x86-64", "--red-zone", "0"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = testing::run_with(RECUR_STACK_BINARY, dir, arguments);
    EXPECT_EQ(outcome.status, c.status) << c.what << "\n" << outcome.error << outcome.output;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    for (const std::string& part : c.output) {
      EXPECT_NE(outcome.output.find(part), std::string::npos) << c.what << ": " << part << "\n" << outcome.output;
    }
  }
}

// A limit fails a run when the bound is over it, incomplete or missing: at least 166 bytes under a
// limit of 100000 still gives status 1. Without a limit an unbounded result gives status 0.
TEST(StackOptions, BoundsLimitsAndTheirMessages) {
  // Twenty frames of 10^18 - 1 bytes in a chain: past 2^64.
  std::string chain;
  for (int i = 0; i < 20; ++i) {
    // Twenty of these make 19999999999999999980. Wrapped at 2^64 that would be
    // 1553255926290448364, which is under the limit of 2^64 - 1 in the first row, so a wrapped sum
    // would show as a pass.
    chain += node("f" + std::to_string(i), "999999999999999999");
    if (i > 0) chain += edge("f" + std::to_string(i - 1), "f" + std::to_string(i));
  }
  const std::string huge = ci(chain);
  // One frame of rec is small, but 32 times the depth of 999999999999999999 is about 3.2 * 10^19,
  // past 2^64, about 1.8 * 10^19.
  const std::string rec = ci(node("main", "16") + node("rec", "32") + edge("main", "rec") + edge("rec", "rec"));
  // In the --limits row, main is 16 + 100 + 50 = 166, within its 300. Entered at b, two frames of
  // the knot and then leaf give 50 + 100 + 8 = 158, over the general 100. Names in the limits file
  // are reported as entry points too, though -e gives only b.
  run_cases({
      {"a sum past 64 bits is no bound", {{"h.ci", huge}}, {"--limit", "18446744073709551615", "-e", "f0", "h.ci"}, 1,
       kNote + "recur-stack: error: f0: unbounded\n", {"f0: unbounded\n", "    unbounded: over 2^64 bytes\n"}},
      {"nor a depth's product", {{"r.ci", rec}, {"a.txt", "depth rec 999999999999999999\n"}},
       {"-e", "main", "-a", "a.txt", "r.ci"}, 0, kNote, {"main: unbounded\n", "unbounded: over 2^64 bytes"}},
      {"--limits: each its own, --limit the rest",
       {{"p.ci", kProgram}, {"l.txt", "# tasks\nmain 300\nleaf 4\n"}, {"a.txt", "depth a 2\ncalls c\n"}},
       {"-a", "a.txt", "--limits", "l.txt", "--limit", "100", "-e", "b", "p.ci"}, 1,
       kNote + "recur-stack: error: b: 158 bytes, over its limit of 100\n"
               "recur-stack: error: leaf: 8 bytes, over its limit of 4\n",
       {"main: 166 bytes\n", "b: 158 bytes\n"}},
      {"an incomplete bound under a limit, with --dot", {{"p.ci", kProgram}, {"a.txt", "depth a 2\n"}},
       {"-a", "a.txt", "--dot", "--limit", "100000", "p.ci"}, 1,
       kNote + "recur-stack: error: main: at least 166 bytes, not a complete bound\n", {"digraph stack {"}},
      {"an unbounded one, with --json", {{"p.ci", kProgram}}, {"--json", "--limit", "100000", "-e", "a", "p.ci"}, 1,
       kNote + "recur-stack: error: a: unbounded\n", {"\"bytes\": null"}},
      {"a limit with no entry point: no .su name in the graph",
       {{"m.su", "m.c:1:5:_Z1av\t8\tstatic\n"}, {"g.dot", "digraph { a -> b; }"}}, {"--limit", "10", "m.su", "g.dot"}, 1,
       kNote + "recur-stack: error: no entry point to hold to a limit\n", {}},
      {"-e @FILE", {{"p.ci", kProgram}, {"e.txt", "# entries\nleaf\n  b\n"}}, {"-e", "@e.txt", "p.ci"}, 0, kNote,
       {"leaf: 8 bytes\n", "b: unbounded\n"}},
      {"-e @FILE naming nothing: a warning", {{"p.ci", kProgram}, {"e.txt", "leaf\nnowhere\n"}},
       {"-e", "@e.txt", "p.ci"}, 0, "recur-stack: e.txt:2: warning: no function nowhere in this graph\n" + kNote,
       {"leaf: 8 bytes\n"}},
      {"-e naming nothing: an error", {{"p.ci", kProgram}}, {"-e", "nowhere", "p.ci"}, 1,
       "recur-stack: no function nowhere in the call graph\n", {}},
      {"--limits naming what this build lacks: a warning", {{"p.ci", kProgram}, {"l.txt", "leaf 10\nnowhere 5\n"}},
       {"--limits", "l.txt", "p.ci"}, 0, "recur-stack: l.txt:2: warning: no function nowhere in this graph\n" + kNote,
       {"leaf: 8 bytes\n"}},
      {"--limits that cannot be read", {{"p.ci", kProgram}, {"l.txt", "main lots\n"}}, {"--limits", "l.txt", "p.ci"}, 1,
       "recur-stack: l.txt:1: expected 'NAME BYTES'\n", {}},
  });
}

TEST(StackOptions, AssumptionsAndTheirMistakes) {
  // With depth a 2, the walk from a is 100 + 50 = 150, not 2 * 100, and main's 16 makes 166; it
  // stays "at least" because c's pointer calls are open, though c is not on the path. With depths
  // 2 and 5 the 2 holds: 158 from b, where five frames would give 350. Without a -> b, main is 16
  // + 100 + 8 = 124. An assumed entry of 64 makes leaf 72.
  run_cases({
      {"depth: the heaviest walk, not D times the largest frame", {{"p.ci", kProgram}, {"a.txt", "depth a 2\n"}},
       {"-e", "main", "-a", "a.txt", "p.ci"}, 0, kNote, {"main: at least 166 bytes\n", "    knot of 2: a b  150 bytes, called at m.c:2:3\n"}},
      {"the least of two depth lines, entered at b", {{"p.ci", kProgram}, {"a.txt", "depth a 2\ndepth b 5\n"}},
       {"-e", "b", "-a", "a.txt", "p.ci"}, 0, kNote, {"b: 158 bytes\n"}},
      {"depth outside a knot", {{"p.ci", kProgram}, {"a.txt", "depth leaf 3\n"}}, {"-e", "leaf", "-a", "a.txt", "p.ci"},
       0, kNote + "recur-stack: warning: depth leaf: leaf is in no knot, so its depth changes nothing\n", {"leaf: 8 bytes\n"}},
      {"calls SITE with no names: nothing, a site with a space as \\x20, each unknown once",
       {{"p.ci", kProgram}, {"a.txt", "calls my\\x20dir/m.c:9:3\n"}}, {"-e", "c", "-a", "a.txt", "p.ci"}, 0, kNote,
       {"c: at least 24 bytes\n  worst path:\n    c  24 bytes\n  unknown:\n    call through a pointer at m.c:10:3 in c, "
        "counted as 0 bytes (give its callees with 'calls SITE NAME...')\n"}},
      {"calls FUNCTION NAME...: every pointer call in it", {{"p.ci", kProgram}, {"a.txt", "calls c leaf\n"}},
       {"-e", "c", "-a", "a.txt", "p.ci"}, 0, kNote, {"c: 32 bytes\n"}},
      {"never CALLER CALLEE: left out, and said", {{"p.ci", kProgram}, {"a.txt", "never a b\ncalls c\n"}},
       {"-e", "main", "-a", "a.txt", "p.ci"}, 0, kNote,
       {"main: 124 bytes\n", "  assumed never: a -> b\n"}},
      {"entry NAME BYTES: on the stack before its code", {{"p.ci", kProgram}, {"a.txt", "entry leaf 64\n"}},
       {"-e", "leaf", "-a", "a.txt", "p.ci"}, 0, kNote, {"leaf: 72 bytes\n  worst path:\n    on entry  64 bytes (assumed)\n"}},
      {"never of no call: a warning", {{"p.ci", kProgram}, {"a.txt", "never leaf a\n"}}, {"-e", "leaf", "-a", "a.txt", "p.ci"},
       0, "recur-stack: a.txt:1: warning: no call from leaf to a in this graph\n" + kNote, {"leaf: 8 bytes\n"}},
      {"calls in a function without pointer calls", {{"p.ci", kProgram}, {"a.txt", "calls leaf a\n"}},
       {"-e", "leaf", "-a", "a.txt", "p.ci"}, 0,
       "recur-stack: a.txt:1: warning: no call through a pointer in leaf in this graph\n" + kNote, {}},
      {"a callee that the graph lacks stays, unknown", {{"p.ci", kProgram}, {"a.txt", "calls c elsewhere\n"}},
       {"-e", "c", "-a", "a.txt", "p.ci"}, 0, kNote,
       {"c: at least 24 bytes\n", "    no frame information: elsewhere, counted as 0 bytes"}},
      {"entry without its bytes", {{"p.ci", kProgram}, {"a.txt", "entry main\n"}}, {"-a", "a.txt", "p.ci"}, 1,
       "recur-stack: a.txt:1: expected 'entry NAME BYTES'\n", {}},
  });
}

TEST(StackOptions, OddInputsSayWhatTheyLack) {
  const std::string framed = ci(node("main", "16"));
  // The label stops after the place, with no line of bytes, so this file counts as the 1 of 2
  // without frame sizes.
  const std::string bare = "graph: { title: \"m.c\"\nnode: { title: \"main\" label: \"main\\nm.c:1:1\" }\n}\n";
  // The DOT row expects 24 for a .su frame of 16: 8 bytes are added there, while a .ci frame of 16
  // counts as 16 in the other tests.
  run_cases({
      {".su files with no call graph", {{"m.su", "m.c:1:5:main\t16\tstatic\n"}}, {"m.su"}, 1,
       "recur-stack: .su files give frames but no calls: give the program's call graph with them "
       "(LLVM's DOT or cflow's, as recur-import reads them)\n",
       {}},
      {".ci files without frames", {{"a.ci", bare}, {"b.ci", framed}}, {"a.ci", "b.ci"}, 0,
       "recur-stack: warning: 1 of 2 .ci files give no frame sizes: compile with -fcallgraph-info=su, not "
       "-fcallgraph-info alone\n" + kNote,
       {}},
      {"a function that DOT shows with no call", {{"m.su", "m.c:1:cb\t16\tstatic\n"}, {"g.dot", "digraph { cb; }"}},
       {"-e", "cb", "m.su", "g.dot"}, 0, kNote, {"cb: at least 24 bytes\n"}},
      {"--entries registered without objects", {{"m.ci", framed}}, {"--entries", "registered", "m.ci"}, 1,
       "recur-stack: --entries registered reads the object files, and none is given\n", {}},
      {"an object that is not one", {{"m.ci", framed}, {"x.o", "not elf\n"}}, {"m.ci", "x.o"}, 1,
       "recur-stack: x.o: not an ELF object file\n", {}},
  });
}

// A knot of 2,000 that nothing outside calls: each member an entry point,
// its members listed once, not under each.
TEST(StackOptions, AKnotIsListedOnce) {
  std::string body;
  constexpr int kSize = 2000;
  for (int i = 0; i < kSize; ++i) {
    // The remainder closes the ring: f1999 calls f0, so no member lacks a caller.
    body += node("f" + std::to_string(i), "8") + edge("f" + std::to_string(i), "f" + std::to_string((i + 1) % kSize));
  }
  TempDir dir;
  write_file(dir.file("k.ci"), ci(body));
  const Outcome outcome = testing::run_with(RECUR_STACK_BINARY, dir, {"--target", "x86-64", "k.ci"});
  EXPECT_EQ(outcome.status, 0);
  // 400 bytes a member allows 800,000 in all. Listing all members under each would take 4,000,000
  // names of two characters or more, far over it.
  EXPECT_LT(outcome.output.size(), 400u * kSize) << "the text grows with the square of the knot";
  // Later members point back to the one full listing by the knot's first name.
  EXPECT_NE(outcome.output.find("knot of 2000 with f0 (listed above)"), std::string::npos);
}

}  // namespace
}  // namespace recur

namespace recur {
namespace {

// The arguments are taken by value because the common options go in front of them and the graph's
// name behind. With none given, the program picks its default entry points.
Outcome stack_on(const std::string& text, std::vector<std::string> arguments) {
  TempDir dir;
  write_file(dir.file("p.ci"), text);
  arguments.insert(arguments.begin(), {"--target", "x86-64", "--red-zone", "0"});
  arguments.push_back("p.ci");
  return testing::run_with(RECUR_STACK_BINARY, dir, arguments);
}

// Each search starts one byte past the last match, so the loop moves on and overlapping matches
// count: "aa" is in "aaa" twice.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What the text, JSON and DOT show beyond the totals.
TEST(StackOptions, WhatEachOutputShows) {
  // 65 default entry points, two batches of 64: each lists printf once.
  std::string body;
  for (int i = 0; i < 65; ++i) body += node("f" + std::to_string(i), "8") + edge("f" + std::to_string(i), "printf");
  Outcome outcome = stack_on(ci(body), {});
  // No node describes printf, so each of the 65 functions must report it. A smaller count means
  // one was lost between batches, a larger one that it was repeated.
  EXPECT_EQ(count_of(outcome.output, "    no frame information: printf,"), 65u) << outcome.output;
  // A main that calls itself is an entry point; unknowns come in the
  // source's order of sites; of two equal calls the first is the path's.
  outcome = stack_on(ci(node("main", "16") + node("leaf", "8") + node("twin", "8") + edge("main", "main") +
                        edge("main", "leaf", "m.c:4:1") + edge("main", "twin", "m.c:5:1") +
                        edge("main", "__indirect_call", "m.c:10:3") + edge("main", "__indirect_call", "m.c:9:3")),
                     {});
  // The whole text is compared. Site 9:3 must come before 10:3 though the graph gives 10:3 first
  // and plain text order would put "10" before "9".
  EXPECT_EQ(outcome.output,
            "main: unbounded\n  worst path:\n    knot of 1: main  16 bytes\n  unknown:\n"
            "    recursion: knot of 1: main (no depth bound: give one with 'depth NAME D')\n"
            "    call through a pointer at m.c:9:3 in main, counted as 0 bytes (give its callees with 'calls SITE NAME...')\n"
            "    call through a pointer at m.c:10:3 in main, counted as 0 bytes (give its callees with 'calls SITE NAME...')\n");
  outcome = stack_on(ci(node("main", "16") + node("leaf", "8") + node("twin", "8") + edge("main", "leaf", "m.c:4:1") +
                        edge("main", "twin", "m.c:5:1")),
                     {"-e", "main"});
  // leaf and twin both cost 8, so only the order of the calls decides which one the path names.
  EXPECT_NE(outcome.output.find("    leaf  8 bytes, called at m.c:4:1\n"), std::string::npos) << outcome.output;
  // A bounded dynamic frame, a resolved pointer call's site, a bounded
  // knot's step and its cost; JSON that parses, with null where unbounded.
  const std::string program =
      ci(node("main", "16") + node("walk", "40") + node("scratch", "64", "dynamic,bounded") +
         node("target", "24") + edge("main", "walk", "m.c:3:1") + edge("walk", "walk", "m.c:4:1") +
         edge("main", "scratch", "m.c:5:1") + edge("main", "__indirect_call", "m.c:6:1") +
         edge("target", "walk", "m.c:7:1") + edge("target", "walk", "m.c:8:1"));
  TempDir dir;
  write_file(dir.file("p.ci"), program);
  write_file(dir.file("a.txt"), "depth walk 3\ncalls m.c:6:1 target\n");
  // Each run reads a.txt anew from the shared directory, so rewriting that file between runs
  // changes the assumptions.
  auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--target", "x86-64", "--red-zone", "0", "-a", "a.txt"});
    arguments.push_back("p.ci");
    return testing::run_with(RECUR_STACK_BINARY, dir, arguments);
  };
  outcome = run({"-e", "main", "-e", "scratch"});
  // The worst path is 16 + 24 + 3 * 40 = 160, through the resolved pointer call; calling walk
  // directly gives 136 and scratch 80. Of target's two calls to walk, the path shows the first.
  EXPECT_NE(outcome.output.find("main: 160 bytes\n  worst path:\n    main  16 bytes\n"
                                "    target  24 bytes, called at m.c:6:1\n"
                                "    knot of 1: walk  120 bytes, called at m.c:7:1\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("scratch: 64 bytes\n  worst path:\n    scratch  64 bytes (dynamic, bounded)\n"),
            std::string::npos);
  outcome = run({"--json", "-e", "main", "-e", "walk"});
  write_file(dir.file("out.json"), outcome.output);
  // The status is 0 only if python3 runs and parses the whole output, so this test needs python3
  // on the path.
  EXPECT_EQ(::system(("cd '" + dir.path() + "' && python3 -m json.tool out.json >/dev/null").c_str()), 0)
      << outcome.output;
  // The step's frame is the knot's whole cost, 3 * 40 = 120, not walk's own 40.
  EXPECT_NE(outcome.output.find("{\"name\": \"walk\", \"frame\": 120, \"site\": \"m.c:7:1\", \"knot\": [\"walk\"]}"),
            std::string::npos)
      << outcome.output;
  // Without the depth line, walk's call to itself has no bound, so main's bytes become null; the
  // DOT run below uses this file too.
  write_file(dir.file("a.txt"), "calls m.c:6:1 target\n");
  outcome = run({"--json", "-e", "main"});
  EXPECT_NE(outcome.output.find("\"bytes\": null"), std::string::npos) << outcome.output;
  // DOT: two calls at two sites are one edge; a knot's member says so;
  // both named entry points are drawn.
  outcome = run({"--dot", "-e", "target", "-e", "scratch"});
  // The two edges are target -> walk, merged from two sites, and walk -> walk. main is not drawn,
  // as neither entry point reaches it.
  EXPECT_EQ(count_of(outcome.output, " -> "), 2u) << outcome.output;
  EXPECT_NE(outcome.output.find("(in a knot)"), std::string::npos);
  // scratch has no calls here, so it is drawn only because -e names it.
  EXPECT_NE(outcome.output.find("scratch\\nframe 64 bytes"), std::string::npos) << outcome.output;
}

}  // namespace
}  // namespace recur
