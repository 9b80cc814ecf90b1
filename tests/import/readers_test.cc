// The readers of recur-import on the formats as their tools write them,
// their faults, and the names they write, read back by recur's own reader.
#include "import/readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "call_graph_file.h"
#include "import/calls_out.h"
#include "process_support.h"
#include "test_support.h"

namespace recur {
namespace {

using namespace std::string_literals;
using Calls = std::vector<std::pair<std::string, std::string>>;

// The names arrive as views, so the pair copies them into strings that outlive the reader's
// buffers. The site, the third argument, is dropped. The sink holds a reference, so the vector
// must outlive it.
CallSink into(Calls& calls) {
  return [&calls](std::string_view caller, std::string_view callee, std::string_view) {
    calls.emplace_back(caller, callee);
  };
}

TEST(ReadGcc, NodesAndEdgesAsGccWritesThem) {
  const char* text =
      "graph: { title: \"a.c\"\n"
      "node: { title: \"a.c:helper\" label: \"helper\\na.c:3:12\" }\n"
      "edge: { sourcename: \"a.c:helper\" targetname: \"a.c:helper\" label: \"a.c:3:43\" }\n"
      "node: { title: \"even\" label: \"even\\na.c:2:5\" shape : ellipse }\n"
      "edge: { sourcename: \"odd\" targetname: \"even\" label: \"a.c:4:38\" }\n"
      "edge: { sourcename: \"apply\" targetname: \"__indirect_call\" label: \"a.c:6:42\" }\n"
      "edge: { sourcename: \"main\" targetname: \"_Unwind_Resume\" }\n"
      "}\n";
  Calls calls;
  // Nodes give no calls, and of the four edges three come out: the one to __indirect_call names no
  // function and is left out. The edge to _Unwind_Resume has no label, so a missing site must not
  // cost the call.
  read_gcc_callgraph(text, into(calls));
  EXPECT_EQ(calls, (Calls{{"a.c:helper", "a.c:helper"}, {"odd", "even"},
                          {"main", "_Unwind_Resume"}}));
}

// Graphs nested deeper than any stack would hold, were they recursed into.
TEST(ReadGcc, NestedGraphsToAnyDepth) {
  // A million levels, with the one edge in the innermost graph, so that the reader has to come
  // through every level to find it. A reader that took a stack frame for each would crash here.
  const size_t depth = 1000000;
  std::string text;
  for (size_t i = 0; i < depth; ++i) text.append("graph: { ");
  text.append("edge: { sourcename: \"a\" targetname: \"b\" }");
  text.append(depth, '}');
  Calls calls;
  read_gcc_callgraph(text, into(calls));
  EXPECT_EQ(calls, (Calls{{"a", "b"}}));
  // One brace fewer leaves the outermost graph open. The reader must still count levels exactly at
  // this depth, not merely stop at the end of the text.
  text.pop_back();
  EXPECT_THROW(read_gcc_callgraph(text, into(calls)), ImportError);
}

// The same program in three layouts must give the same calls in the same order. Its eight lines
// make seven calls, since main stands at the top level and has no caller.
TEST(ReadCflow, EveryLayout) {
  const std::string layouts[] = {
      // default
      "main() <int main (void) at a.c:7>:\n"
      "    odd() <int odd (int n) at a.c:4> (R):\n"
      "        even() <int even (int n) at b.c:3> (R):\n"
      "            odd() <int odd (int n) at a.c:4> (recursive: see 2)\n"
      "    helper() <int helper (int n) at a.c:3>\n"
      "    printf()\n"
      "    walk() <int walk () at b.c:4>:\n"
      "        helper() <int helper (int n) at b.c:2>\n",
      // --number
      "    1 main() <int main (void) at a.c:7>:\n"
      "    2     odd() <int odd (int n) at a.c:4> (R):\n"
      "    3         even() <int even (int n) at b.c:3> (R):\n"
      "    4             odd() <int odd (int n) at a.c:4> (recursive: see 2)\n"
      "    5     helper() <int helper (int n) at a.c:3>\n"
      "    6     printf()\n"
      "    7     walk() <int walk () at b.c:4>:\n"
      "    8         helper() <int helper (int n) at b.c:2>\n",
      // --format=posix --omit-arguments
      "    1 main: int (), <a.c 7>\n"
      "    2     odd: int (), <a.c 4>\n"
      "    3         even: int (), <b.c 3>\n"
      "    4             odd: 2\n"
      "    5     helper: int (), <a.c 3>\n"
      "    6     printf: <>\n"
      "    7     walk: int (), <b.c 4>\n"
      "    8         helper: int (), <b.c 2>\n",
  };
  for (const std::string& text : layouts) {
    // A new program for each layout: line numbers, which references such as 'recursive: see 2' and
    // 'odd: 2' point to, and definitions belong to one text and must not mix with the last one's.
    CflowProgram program;
    program.add(text);
    Calls calls;
    // Calls are asked for only after the whole text is added. The first helper line, from a.c,
    // cannot know that b.c defines another helper further down, and only then does the name need
    // its file.
    program.give_calls(into(calls));
    // Two definitions of helper: each named by its file.
    EXPECT_EQ(calls, (Calls{{"main", "odd"},
                            {"odd", "even"},
                            {"even", "odd"},
                            {"main", "a.c:helper"},
                            {"main", "printf"},
                            {"main", "walk"},
                            {"walk", "b.c:helper"}}))
        << text;
  }
}

TEST(ReadDot, LlvmRecordsAndPlainDigraphs) {
  Calls calls;
  // Node0x1 -> Node0x2 comes before the label of Node0x2, so names can be settled only once later
  // statements are read. In record labels the outer braces are layout, while \|, \{ and \} stand
  // for the characters themselves, hence a|b{c}. A node without a label goes by its ID, as main
  // and parse do.
  read_dot(
      "digraph \"Call graph: all.bc\" {\n"
      "\tlabel=\"Call graph: all.bc\";\n"
      "\tNode0x1 [shape=record,label=\"{odd}\"];\n"
      "\tNode0x1 -> Node0x2;\n"
      "\tNode0x2 [shape=record,label=\"{even}\"];\n"
      "\tNode0x2 -> Node0x1;\n"
      "\tNode0x3 [shape=record,label=\"{a\\|b\\{c\\}}\"];\n"
      "\tNode0x3 -> Node0x3;\n"
      "\tNode0x4 [shape=record,label=\"{external node}\"];\n"
      "\tNode0x4 -> Node0x1;\n"
      "}\n"
      "digraph second { main -> parse; parse -> main; \"int f(int)\" -> main;"
      " n9 [label=\"labelled\"]; n9 -> main }\n",
      into(calls));
  // Eight edges go in and seven come out: LLVM's 'external node' is no function, so its edge to
  // odd is dropped. The second digraph in the same text is read as well, and calls keep the order
  // of their edges.
  EXPECT_EQ(calls, (Calls{{"odd", "even"},
                          {"even", "odd"},
                          {"a|b{c}", "a|b{c}"},
                          {"main", "parse"},
                          {"parse", "main"},
                          {"int f(int)", "main"},
                          {"labelled", "main"}}));
}

// An empty format means that the text belongs to none, which must be told from a wrong guess:
// recur-import then reports a fault instead of reading the text by the wrong rules.
struct SniffCase {
  std::string text;
  std::optional<Format> format;
};

TEST(SniffFormat, FromTheStartOfTheText) {
  // The near misses matter most. 'digraph -> x' opens with DOT's keyword but is a call, and 'f()
  // -> g()' opens like cflow but is one too. 'digraph_main -> helper' is taken for calls until a
  // second line, 'broken', spoils it, so one good line is not enough. Comments and '# 1' lines
  // before a digraph are passed over, yet a comment before C code makes it no format at all.
  const SniffCase cases[] = {
      {"graph: { title: \"a.c\"\n", Format::GCC},
      {"\n  digraph \"Call graph\" {\n", Format::DOT},
      {"strict digraph { a -> b }", Format::DOT},
      {"/* made by hand */ digraph { a -> b }", Format::DOT},
      {"main() <int main (void) at a.c:7>:\n", Format::CFLOW},
      {"printf()\n", Format::CFLOW},
      {"    1 main: int (void), <a.c 7>\n", Format::CFLOW},
      {"    1 main() <int main (void) at a.c:7>:\n", Format::CFLOW},
      {"main -> parse\nparse -> main\n", Format::CALLS},
      {"f() -> g()\n", Format::CALLS},
      {"digraph_main -> helper\n", Format::CALLS},
      {"digraph -> x\n", Format::CALLS},
      {"digraph_x { a -> b }\n", std::nullopt},
      {"digraph_main -> helper\nbroken\n", std::nullopt},
      {"// a comment\n# 1 \"x\"\ndigraph \"g\" {\n", Format::DOT},
      {"/* c */ int main(void) { return 0; }\n", std::nullopt},
      {"hello world\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const SniffCase& c : cases) EXPECT_EQ(sniff_format(c.text), c.format) << c.text;
}

// Names that recur would cut, end at or read as something else come out
// escaped, and recur's reader reads back each written name as one name:
// exactly what was written, and never the same for two names.
TEST(CallGraphName, ReadsBackAsOneNameAndKeepsNamesApart) {
  // Each name breaks a different rule of the reader: whitespace ends a name, 0x1A ends the input,
  // and '->' would be read as the arrow. The s suffix keeps the bytes after the NUL. A single
  // space and the four characters \x20 are both here because the first is written as \x20, so the
  // second must come out otherwise, with its backslash doubled.
  const std::string names[] = {
      "main", "_ZNK4Tree5depthEi", "a.c:helper", "int f(int)", "a\tb", "a\nb",
      "end\x1A" "mark", "nul\0byte"s, "\\x20", " ", "back\\slash", "->", "caf\xE9",
      "\x7F", "a\rb\x0B\x0C",
  };
  std::set<std::string> written;
  for (const std::string& name : names) {
    const std::string out = call_graph_name(name);
    // insert reports false when the spelling is already in the set, which would mean that two
    // different functions had been merged into one in call.grp.
    EXPECT_TRUE(written.insert(out).second) << "two names written alike: " << out;
    // The name stands on both sides of the arrow, so it is tested where a blank ends it and where
    // the line's end does.
    const std::string text = out + " -> " + out + "\n";
    InputStream input(text);
    NameBuffer caller;
    NameBuffer callee;
    // Fatal, because after anything but a whole call the two buffers hold nothing worth comparing.
    ASSERT_EQ(read_call(input, caller, callee), WHOLE_CALL) << out;
    // The buffer is compared with the escaped spelling, not with the original name: recur keeps
    // names as they are written and does not undo the escapes.
    EXPECT_EQ(caller.table_name(), out);
    EXPECT_EQ(callee.table_name(), out);
    // Nothing may be left over. A name that the reader had split in two would leave a further
    // piece here.
    EXPECT_EQ(read_call(input, caller, callee), END_OF_INPUT) << out;
  }
  // Only the blank is escaped. Parentheses mean nothing to recur's reader, so they stay readable,
  // and an ordinary mangled name passes unchanged.
  EXPECT_EQ(call_graph_name("int f(int)"), "int\\x20f(int)");
  EXPECT_EQ(call_graph_name("_ZNK4Tree5depthEi"), "_ZNK4Tree5depthEi");
}

// text is written to in.txt even for cases whose arguments do not name that file. A status of 1
// stands for a fault in the input, 2 for a fault in the command line, which also brings the line
// pointing to --help.
struct FaultCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string text;  // of in.txt
  int status;
  std::string error;
};

// Every fault: one line naming the file and, where it has one, the line.
TEST(RecurImport, FaultsOfEachFormat) {
  // Some cases differ by very little. With cflow's levels four blanks wide, six blanks are no
  // whole level, while twelve below a line at four are level 3 under level 1, one too deep. In
  // "a\\" the backslash is itself escaped, so the string does close and the fault is the missing
  // target. An open graph is reported at the line where the text ends, here 2. --from is given
  // where the text would otherwise be recognised as another format or as none.
  const FaultCase cases[] = {
      {"missing file", {"nothere.ci"}, "", 1,
       "recur-import: nothere.ci: No such file or directory\n"},
      {"in no format", {"in.txt"}, "hello world\n", 1,
       "recur-import: in.txt: not a call graph (GCC .ci, cflow, DOT, LLVM or calls)\n"},
      {"a C source given by mistake", {"in.txt"},
       "/* A comment. */\n#include <stdio.h>\nunsigned x = 1u;\nint main(void) { return 0; }\n", 1,
       "recur-import: in.txt: not a call graph (GCC .ci, cflow, DOT, LLVM or calls)\n"},
      {"dot: no function or call", {"in.txt"}, "digraph { }\n", 1,
       "recur-import: in.txt: taken for DOT text, but it holds no function or call\n"},
      {"gcc: a backslash escaped", {"in.txt"},
       "graph: { title: \"a.c\"\nedge: { sourcename: \"a\\\\\" }\n}\n", 1,
       "recur-import: in.txt:2: an edge without sourcename or targetname\n"},
      {"cflow: an indent that is not a level", {"in.txt"},
       "main():\n    f()\n      g()\n", 1,
       "recur-import: in.txt:3: an indent that is not a whole level\n"},
      {"cflow: no name before ()", {"in.txt"},
       "main() <int main () at a.c:1>:\n    () <int x (void) at a.c:5>\n", 1,
       "recur-import: in.txt:2: expected a cflow line, 'name()' and more\n"},
      {"gcc: an edge without its target", {"in.txt"},
       "graph: { title: \"a.c\"\nedge: { sourcename: \"a\" }\n}\n", 1,
       "recur-import: in.txt:2: an edge without sourcename or targetname\n"},
      {"gcc: no closing brace", {"in.txt"}, "graph: { title: \"a.c\"\n", 1,
       "recur-import: in.txt:2: the graph has no closing '}'\n"},
      {"gcc: an open string", {"in.txt"}, "graph: { title: \"a.c\n}\n", 1,
       "recur-import: in.txt:1: a string without its closing quote\n"},
      {"gcc named, not gcc", {"--from", "gcc", "in.txt"}, "a -> b\n", 1,
       "recur-import: in.txt:1: expected 'graph: {' at the start\n"},
      {"cflow: a line too deep", {"in.txt"}, "main():\n    f()\n            g()\n", 1,
       "recur-import: in.txt:3: a line more than one level below its caller\n"},
      {"cflow: a reference to no line", {"in.txt"},
       "    1 main: int (), <a.c 7>\n    2     f: 9\n", 1,
       "recur-import: in.txt:2: refers to line 9, which is not a function above\n"},
      {"cflow: a line number past any file", {"in.txt"},
       "    1 main: int (), <a.c 7>\n    2     f: 99999999999999999999999\n", 1,
       "recur-import: in.txt:2: a line number too large to be one\n"},
      {"cflow: not a cflow line", {"--from", "cflow", "in.txt"},
       "main() <int main () at a.c:1>:\n    what is this\n", 1,
       "recur-import: in.txt:2: expected a cflow line, 'name()' and more\n"},
      {"dot: a syntax error", {"in.txt"}, "digraph {\n a -> ;\n}\n", 1,
       "recur-import: in.txt:2: syntax error near ';'\n"},
      {"dot: undirected", {"in.txt"}, "graph { a -- b }\n", 1,
       "recur-import: in.txt: an undirected graph, not a call graph\n"},
      {"calls: cut short", {"--from", "calls", "in.txt"}, "a -> b\n\nc d\n", 1,
       "recur-import: in.txt:3: not a whole call: expected 'caller -> callee'\n"},
      {"unknown format", {"--from", "vcg", "in.txt"}, "", 2,
       "recur-import: unknown format 'vcg' (gcc, cflow, dot, llvm or calls)\n"
       "Try 'recur-import --help' for more information.\n"},
      {"no file", {}, "", 2,
       "recur-import: no FILE given\nTry 'recur-import --help' for more information.\n"},
  };
  for (const FaultCase& c : cases) {
    // A directory for each case, so that no in.txt or output of an earlier case can be picked up.
    testing::TempDir dir;
    testing::write_file(dir.file("in.txt"), c.text);
    testing::RunOptions options;
    options.arguments = c.arguments;
    const testing::Outcome outcome =
        testing::run_program(RECUR_IMPORT_BINARY, dir, options);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    // The whole of standard error is compared, so a second message or a summary after the fault
    // would fail the case too.
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
}

// Calls pass unchanged up to their first 0x1A, where recur's reading ends,
// and each file's calls end with a separator, so that the next file's
// calls are read as they were written.
TEST(RecurImport, CallsPassUnchangedAndStandardInputServes) {
  testing::TempDir dir;
  // Blanks and line ends of any kind separate the words, so this holds three calls among four
  // functions: a to b, b to a, and c to d, the last spread over three lines. What follows 0x1A is
  // no part of the input.
  const std::string calls = "a -> b\r\nb ->a c\n->\nd\x1A trailing";
  testing::RunOptions options;
  options.arguments = {"-"};
  options.input = calls;
  testing::Outcome outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  // The carriage return and the uneven spacing survive, the text from 0x1A on is gone, and a
  // newline is added after d.
  EXPECT_EQ(outcome.output, "a -> b\r\nb ->a c\n->\nd\n");
  EXPECT_EQ(outcome.error,
            "recur-import: 1 file, 4 functions, 3 calls, 0 calls through pointers left out, "
            "0 functions with no definition\n");
  // No newline at the end: joined directly to the next file, 'a -> b' and 'b -> a' would run
  // together as 'a -> bb -> a'.
  testing::write_file(dir.file("one.calls"), "a -> b");
  testing::write_file(dir.file("two.calls"), "b -> a\n");
  testing::write_file(dir.file("three.calls"), "c -> c\x1A");
  // Formats may be mixed in one run, as each file is recognised by itself.
  testing::write_file(dir.file("four.dot"), "digraph { d -> d; }");
  options.arguments = {"one.calls", "two.calls", "three.calls", "four.dot"};
  outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(outcome.output, "a -> b\nb -> a\nc -> c\nd -> d\n");
  options.arguments = {"--version"};
  outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  // Only the start is compared, so the test does not change with the version number.
  EXPECT_EQ(outcome.output.rfind("recur-import (recur) ", 0), 0u);
  options.arguments = {"--help"};
  outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(outcome.output.rfind("Usage: recur-import [--from FORMAT] [--sites FILE] [-o FILE] [--root DIR] FILE...\n", 0), 0u);
}

// What a good import writes and says: each call once, names as recur reads
// them, and the summary of what it saw.
TEST(RecurImport, WhatEachFormatGives) {
  struct Case {
    const char* what;
    std::string text;
    std::string output;
    std::string error;
  };
  // The opening that the summaries share. Each case spells out the rest, since the counts, the
  // singular and plural forms and the part on DOT differ.
  const std::string summary = "recur-import: 1 file, ";
  // In the cflow case h calls f with no place given, while a.c and b.c each define an f. Nothing
  // tells which is meant, so it stays a third, undefined f: six functions, one without a
  // definition. In the C++ case _Z1fv loses its file because it is one function everywhere,
  // whereas the L of _ZL1gv and _GLOBAL__N_1 mark names private to a file, which keep it.
  const Case cases[] = {
      {"gcc: each call once, pointers and declarations counted",
       "graph: { title: \"a.c\"\n"
       "node: { title: \"f\" label: \"f\\na.c:1:5\" }\n"
       "node: { title: \"g\" label: \"g\\na.c:2:5\" shape : ellipse }\n"
       "edge: { sourcename: \"f\" targetname: \"g\" label: \"a.c:1:20\" }\n"
       "edge: { sourcename: \"f\" targetname: \"g\" label: \"a.c:1:30\" }\n"
       "edge: { sourcename: \"f\" targetname: \"__indirect_call\" label: \"a.c:1:40\" }\n"
       "}\n",
       "f -> g\n",
       summary + "2 functions, 1 call, 1 call through a pointer left out, "
                 "1 function with no definition\n"},
      {"gcc: a backslash in a string", "graph: { edge: { sourcename: \"a\\\\\" targetname: \"b\" } }",
       "a\\\\ -> b\n",
       summary + "2 functions, 1 call, 0 calls through pointers left out, "
                 "0 functions with no definition\n"},
      {"gcc: clones of optimisation", "graph: { title: \"a.c\"\n"
       "node: { title: \"f.part.0\" label: \"f.part.0\\na.c:1:5\" }\n"
       "edge: { sourcename: \"f.part.0\" targetname: \"f.part.0\" }\n}\n",
       "f.part.0 -> f.part.0\n",
       "recur-import: in.txt: warning: names of GCC's clones (f.part.0, f.isra.0, "
       "f.constprop.0, f.cold): built with optimisation, which inlines and clones calls "
       "away; build the call graph at -O0\n" + summary +
           "1 function, 1 call, 0 calls through pointers left out, 0 functions with no definition\n"},
      {"gcc: a C++ name of external linkage is one in every file",
       "graph: { title: \"t.cc\"\n"
       "edge: { sourcename: \"t.cc:_Z1fv\" targetname: \"t.cc:_ZL1gv\" }\n"
       "edge: { sourcename: \"t.cc:_ZN12_GLOBAL__N_11hEv\" targetname: \"t.cc:_ZNK1A1fEv\" }\n}\n",
       "_Z1fv -> t.cc:_ZL1gv\nt.cc:_ZN12_GLOBAL__N_11hEv -> _ZNK1A1fEv\n",
       summary + "4 functions, 2 calls, 0 calls through pointers left out, "
                 "0 functions with no definition\n"},
      {"cflow: two definitions and a call to neither",
       "    1 main: int (), <a.c 7>\n"
       "    2     f: int (), <a.c 3>\n"
       "    3     h: int (), <c.c 1>\n"
       "    4         f: <>\n"
       "    5     g: int (), <b.c 2>\n"
       "    6         f: int (), <b.c 4>\n",
       "main -> a.c:f\nmain -> h\nh -> f\nmain -> g\ng -> b.c:f\n",
       summary + "6 functions, 5 calls, 0 calls through pointers left out, "
                 "1 function with no definition\n"},
      {"cflow's own DOT, by the functions' names",
       "digraph cflow {\n    node [shape=\"box\"]\n"
       "    main [label=\"int main (void)\nmain.c:16\"]\n    main -> fact\n"
       "    fact [label=\"int fact (int n)\nparse.c:3\"]\n    fact -> fact\n}\n",
       "main -> fact\nfact -> fact\n",
       summary + "2 functions, 2 calls, calls through pointers and definitions: not known from DOT\n"},
      {"dot: the label \\N stands for the ID", "digraph { node [label=\"\\N\"]; a -> b; }",
       "a -> b\n",
       summary + "2 functions, 1 call, calls through pointers and definitions: not known from DOT\n"},
      {"dot: Mrecord labels", "digraph { f [shape=Mrecord, label=\"{f|x}\"]; "
       "g [shape=Mrecord, label=\"{g|y}\"]; f -> g; }",
       "f -> g\n",
       summary + "2 functions, 1 call, calls through pointers and definitions: not known from DOT\n"},
      {"dot: a space in a name", "digraph { \"a b\" -> c; }", "a\\x20b -> c\n",
       summary + "2 functions, 1 call, calls through pointers and definitions: not known from DOT\n"},
      {"calls whose names look like cflow's", "f() -> g()\ng() -> f()\n",
       "f() -> g()\ng() -> f()\n",
       summary + "2 functions, 2 calls, 0 calls through pointers left out, "
                 "0 functions with no definition\n"},
      {"calls whose first name is DOT's keyword", "digraph_main -> helper\n",
       "digraph_main -> helper\n",
       summary + "2 functions, 1 call, 0 calls through pointers left out, "
                 "0 functions with no definition\n"},
      {"calls whose first name is digraph", "digraph -> strict\n// -> /*\n",
       "digraph -> strict\n// -> /*\n",
       summary + "4 functions, 2 calls, 0 calls through pointers left out, "
                 "0 functions with no definition\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.txt"), c.text);
    testing::RunOptions options;
    // No --from, and a file name that gives nothing away: the format has to be found from the
    // text, so these cases test the recognition as well as the readers.
    options.arguments = {"in.txt"};
    const testing::Outcome outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
    EXPECT_EQ(outcome.status, 0) << c.what;
    EXPECT_EQ(outcome.output, c.output) << c.what;
    // An exact match also proves that no warning is given where none is expected. Only the case of
    // GCC's clones has one, ahead of its summary.
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
}

TEST(RecurImport, OutputThatFails) {
  testing::TempDir dir;
  std::string calls;
  // Over a megabyte of calls, more than a pipe holds by default, so the output cannot all be
  // accepted before the failure shows.
  for (int i = 0; i < 100000; ++i) calls.append("f").append(std::to_string(i)).append(" -> g\n");
  testing::write_file(dir.file("in.txt"), calls);
  testing::RunOptions options;
  options.arguments = {"in.txt"};
  // Every write fails for want of space. The calls are then incomplete, so the import must fail
  // and give the system's reason.
  options.output = testing::Stream::kFull;
  testing::Outcome outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "recur-import: cannot write the calls: No space left on device\n");
  // A reader that has gone away, as head does once it has its lines, is no fault: the run ends
  // with status 0 and without a warning.
  options.output = testing::Stream::kGonePipe;
  outcome = testing::run_program(RECUR_IMPORT_BINARY, dir, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error.find("warning"), std::string::npos) << outcome.error;
}

// -o writes the calls only when the whole import succeeds, so that a cut
// .ci leaves the call.grp of the last good import; a directory stands for
// its .ci files; a warning that many files give is said once.
TEST(RecurImport, OutputFileDirectoriesAndWarningsOnce) {
  testing::TempDir dir;
  // Built so that each file gives the clone warning, and both give the same call at the same site,
  // which shows what is merged across files and what is not.
  const std::string unit = "graph: { title: \"a.c\"\nnode: { title: \"f.part.0\" label: \"f.part.0\\na.c:1:5\" }\n"
                           "edge: { sourcename: \"f.part.0\" targetname: \"g\" label: \"a.c:2:3\" }\n}\n";
  std::filesystem::create_directories(dir.file("build/sub"));
  testing::write_file(dir.file("build/a.ci"), unit);
  testing::write_file(dir.file("build/sub/b.ci"), unit);
  // This text is in no format and would fail the import if it were read. A directory offers only
  // its .ci files, those in subdirectories included.
  testing::write_file(dir.file("build/notes.txt"), "not a graph\n");
  // Half of the text lacks the closing brace, so it is certain to be refused.
  testing::write_file(dir.file("cut.ci"), unit.substr(0, unit.size() / 2));
  auto import = [&](std::vector<std::string> arguments) {
    return testing::run_with(RECUR_IMPORT_BINARY, dir, std::move(arguments));
  };
  testing::Outcome outcome = import({"-o", "call.grp", "--sites", "sites.txt", "build"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(testing::read_file(dir.file("call.grp")), "f.part.0 -> g\n");
  // The call is written once, but its site twice: sites are kept for each file that gives them,
  // even when they are equal.
  EXPECT_EQ(testing::read_file(dir.file("sites.txt")), "f.part.0 g a.c:2:3\nf.part.0 g a.c:2:3\n");
  EXPECT_EQ(outcome.error,
            "recur-import: warning: 2 files: names of GCC's clones (f.part.0, f.isra.0, f.constprop.0, "
            "f.cold): built with optimisation, which inlines and clones calls away; build the call graph "
            "at -O0\nrecur-import: 2 files, 2 functions, 1 call, 0 calls through pointers left out, "
            "0 functions with no definition\n");
  // The good file comes first, so calls have already been read when cut.ci fails. Writing straight
  // to call.grp and sites.txt would have destroyed the earlier results by then.
  outcome = import({"-o", "call.grp", "--sites", "sites.txt", "build/a.ci", "cut.ci"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(testing::read_file(dir.file("call.grp")), "f.part.0 -> g\n") << "the last good import's";
  EXPECT_EQ(testing::read_file(dir.file("sites.txt")), "f.part.0 g a.c:2:3\nf.part.0 g a.c:2:3\n");
  size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // Looks for names with something after '.grp.', as a temporary file beside call.grp would
    // have. call.grp itself has no second dot and is not counted. Each match adds one, since true
    // converts to 1.
    left += entry.path().filename().string().find(".grp.") != std::string::npos;
  }
  EXPECT_EQ(left, 0u) << "no temporary file is left behind";
  std::filesystem::create_directories(dir.file("empty"));
  // A directory without any .ci file is a fault, not an empty graph: success here would pass for a
  // program without calls.
  outcome = import({"empty"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "recur-import: empty: no .ci file beneath it\n");
}

// What the tables of names must keep as they grow: a repeated call is
// written once past 512 names (in the calls' form a file passes unchanged), no call is lost past 65,536, and a
// function that one file defines and another declares is defined.
TEST(RecurImport, CallsAndDefinitionsSurviveTheTablesGrowing) {
  testing::TempDir dir;
  std::string fan = "A -> B\nB -> A\n";
  // i runs from 2 to 65536, which makes 65535 calls; with the two between A and B there are 65537,
  // one past what 16 bits can number. The names come to 65537 as well.
  for (int i = 2; i <= 65536; ++i) fan += "A -> C" + std::to_string(i) + "\n";
  testing::write_file(dir.file("fan.grp"), fan);
  const std::string gcc_head = "graph: { title: \"x.c\"\n";
  // Here f is defined, while b.ci only declares it, with the ellipse shape. Given in this order,
  // the later declaration must not undo the definition already seen.
  testing::write_file(dir.file("a.ci"), gcc_head + "node: { title: \"f\" label: \"f\\na.c:1:5\" }\n}\n");
  testing::write_file(dir.file("b.ci"), gcc_head +
                                            "node: { title: \"main\" label: \"main\\nb.c:1:5\" }\n"
                                            "node: { title: \"f\" label: \"f\" shape : ellipse }\n"
                                            "edge: { sourcename: \"main\" targetname: \"f\" label: \"b.c:1:20\" }\n}\n");
  // In the calls' form and GCC's, which go through the table of names.
  std::string as_gcc = gcc_head;
  // The same call stands first and last, with 600 others and their 1200 new names between. The
  // tables have grown by the time it returns, and it is recognised only if the first entry was
  // carried over correctly.
  as_gcc += "edge: { sourcename: \"main\" targetname: \"helper\" }\n";
  for (int i = 0; i < 600; ++i) {
    as_gcc += "edge: { sourcename: \"f" + std::to_string(i) + "\" targetname: \"g" + std::to_string(i) + "\" }\n";
  }
  as_gcc += "edge: { sourcename: \"main\" targetname: \"helper\" }\n}\n";
  testing::write_file(dir.file("many.ci"), as_gcc);
  testing::Outcome outcome = testing::run_with(RECUR_IMPORT_BINARY, dir, {"many.ci"});
  // 600 pairs and main's call make 601 lines. A 602nd would be the repeated call, written again.
  EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 601) << outcome.error;
  // --from calls saves guessing the format, and -o may follow the file it does not belong to.
  outcome = testing::run_with(RECUR_IMPORT_BINARY, dir, {"--from", "calls", "fan.grp", "-o", "out.grp"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.error.find(", 65537 calls, "), std::string::npos) << outcome.error;
  outcome = testing::run_with(RECUR_IMPORT_BINARY, dir, {"a.ci", "b.ci"});
  EXPECT_EQ(outcome.output, "main -> f\n");
  // Both f and main have a definition in one of the files, so the count is 0. Judged by b.ci
  // alone, f would make it 1.
  EXPECT_NE(outcome.error.find(", 0 functions with no definition\n"), std::string::npos) << outcome.error;
  // recur-stack over the same 601 calls: main's one call, once.
  outcome = testing::run_with(RECUR_STACK_BINARY, dir, {"--target", "x86-64", "-e", "main", "many.ci"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_NE(outcome.output.find("    helper  0 bytes\n"), std::string::npos) << outcome.output;
  // The exact number of lines is checked because the search above would also succeed if helper
  // were listed twice.
  EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 8) << outcome.output;
}

// cflow's default layout writes mid's subtree at each of its callers:
// mid's call of leaf is one call, with one site.
TEST(RecurImport, CflowsDefaultLayoutGivesEachCallOneSite) {
  testing::TempDir dir;
  testing::write_file(dir.file("r.cflow"),
                      "main() <int main (void) at r.c:3>:\n"
                      "    mid() <int mid (void) at r.c:2>:\n"
                      "        leaf() <int leaf (void) at r.c:1>\n"
                      "other() <int other (void) at r.c:4>:\n"
                      "    mid() <int mid (void) at r.c:2>:\n"
                      "        leaf() <int leaf (void) at r.c:1>\n");
  const testing::Outcome outcome = testing::run_with(RECUR_IMPORT_BINARY, dir, {"--sites", "s.txt", "r.cflow"});
  EXPECT_EQ(outcome.output, "main -> mid\nmid -> leaf\nother -> mid\n");
  // cflow tells where functions are defined, not where they are called, so each site is the place
  // of the caller: main's call has r.c:3, the line of main itself. mid to leaf appears under both
  // callers, but its site is written once.
  EXPECT_EQ(testing::read_file(dir.file("s.txt")), "main mid r.c:3\nmid leaf r.c:2\nother mid r.c:4\n");
  EXPECT_NE(outcome.error.find("warning: not cflow's brief layout"), std::string::npos);
  // --brief, which refers to lines, still writes again a header's static
  // function that two files define: no warning.
  testing::write_file(dir.file("b.cflow"),
                      "a() <int a (void) at a.c:1>:\n"
                      "    get() <inline int get (void) at h.h:2>:\n"
                      "        leaf() <int leaf (void) at l.c:1>\n"
                      "b() <int b (void) at b.c:1>:\n"
                      "    get() <inline int get (void) at h.h:2>:\n"
                      "        leaf() <int leaf (void) at l.c:1>\n"
                      "    a() <int a (void) at a.c:1>: [see 1]\n");
  // The mark [see 1] is what only the brief layout writes, so the repeated subtree of get is no
  // reason to warn. get to leaf still comes out as one call.
  const testing::Outcome brief = testing::run_with(RECUR_IMPORT_BINARY, dir, {"b.cflow"});
  EXPECT_EQ(brief.output, "a -> get\nget -> leaf\nb -> get\nb -> a\n");
  EXPECT_EQ(brief.error.find("warning"), std::string::npos) << brief.error;
}

}  // namespace
}  // namespace recur
