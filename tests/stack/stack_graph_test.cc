// How the graph takes what compilers write: a function that several files
// define, statics of one title from two directories, constructor variants
// by the mangling's grammar, and the odd lines of .su and DOT files; each
// checked by the bound it gives.
#include "stack/stack_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack/worst_case.h"
#include "worker_pool.h"

namespace recur {
namespace {

std::string node(const std::string& name, int bytes) {
  return "node: { title: \"" + name + "\" label: \"" + name + "\\nx.c:1:1\\n" + std::to_string(bytes) +
         " bytes (static)\" }\n";
}
std::string declared(const std::string& name) {
  return "node: { title: \"" + name + "\" label: \"" + name + "\" shape : ellipse }\n";
}
std::string edge(const std::string& from, const std::string& to) {
  return "edge: { sourcename: \"" + from + "\" targetname: \"" + to + "\" label: \"x.c:2:3\" }\n";
}
std::string ci(const std::string& body) { return "graph: { title: \"x.c\"\n" + body + "}\n"; }

struct File {
  std::string path;
  std::string text;
};

// The bound of entry once every file is in, with the graph's warnings.
uint64_t bound(const std::vector<File>& files, const std::string& entry,
               std::vector<std::string>* warnings = nullptr, bool* complete = nullptr) {
  StackGraph graph;
  for (const File& file : files) {
    if (file.path.ends_with(".su")) {
      graph.add_su(file.text);
    } else if (file.path.ends_with(".dot") || file.path.ends_with(".cflow")) {
      graph.add_calls_of(file.text, file.path.ends_with(".cflow"));
    } else {
      graph.add_gcc(file.text, file.path);
    }
  }
  graph.finish();
  if (warnings != nullptr) *warnings = graph.warnings();
  WorkerPool pool(1);
  Assumptions none;
  const StackAnalysis analysis(graph, none, pool);
  const uint32_t f = graph.function(entry);
  EXPECT_NE(f, StackGraph::NO_FUNCTION) << entry;
  if (f == StackGraph::NO_FUNCTION) return 0;
  const EntryPoint result = analysis.analyse(f);
  if (complete != nullptr) *complete = result.complete;
  return result.bytes;
}

// A function of two files counts its larger frame in either order; a C
// function whose frames differ is named with both files, C++ inline and
// template functions are summed up in one line.
TEST(StackGraph, AFunctionOfTwoFilesCountsItsLargerFrame) {
  const File a{"a.ci", ci(node("main", 16) + node("f", 24) + edge("main", "f"))};
  const File b{"b.ci", ci(node("f", 32) + node("g", 8))};
  std::vector<std::string> warnings;
  EXPECT_EQ(bound({a, b}, "main", &warnings), 48u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "f is defined in a.ci (24 bytes) and in b.ci (32 bytes): the larger frame is counted");
  EXPECT_EQ(bound({b, a}, "main"), 48u);
  const File c{"c.ci", ci(node("main", 16) + node("_Z3maxii", 24) + edge("main", "_Z3maxii"))};
  const File d{"d.ci", ci(node("_Z3maxii", 40) + node("_Z3minii", 8))};
  const File e{"e.ci", ci(node("_Z3minii", 16))};
  EXPECT_EQ(bound({d, c, e}, "main", &warnings), 56u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].substr(0, 45), "2 C++ inline or template functions have frame");
}

// Two util.c compiled each in its own directory: two helpers, never one.
TEST(StackGraph, StaticsOfOneTitleFromTwoDirectoriesStayTwo) {
  const File one{"d1/util.ci", ci(node("util.c:helper", 2000) + node("one", 16) + edge("one", "util.c:helper"))};
  const File two{"d2/util.ci", ci(node("util.c:helper", 10) + node("two", 16) + edge("two", "util.c:helper"))};
  const File top{"main.ci", ci(node("main", 32) + declared("one") + declared("two") + edge("main", "one") +
                               edge("main", "two"))};
  std::vector<std::string> warnings;
  for (const auto& files : {std::vector<File>{one, two, top}, std::vector<File>{two, one, top}}) {
    EXPECT_EQ(bound(files, "main", &warnings), 2048u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("util.c:helper is a local function of .ci files in two directories"),
              std::string::npos);
  }
  EXPECT_EQ(bound({one, two, top}, "d2/util.c:helper"), 10u);
  EXPECT_EQ(bound({one, one, top}, "main"), 2048u) << "the same file given twice";
}

// Variants are joined where the mangling ends a constructor's or
// destructor's name with them, and nowhere else.
TEST(StackGraph, ConstructorVariantsByTheManglingsGrammar) {
  struct Case {
    const char* what;
    std::string body;
    uint64_t main;
    bool complete;
  };
  const Case cases[] = {
      {"C1 called, only C2 defined", node("_ZN4TreeC2Ev", 32) + node("main", 16) + edge("main", "_ZN4TreeC1Ev"),
       48, true},
      {"C2 called, only C1 defined", node("_ZN4TreeC1Ev", 32) + node("main", 16) + edge("main", "_ZN4TreeC2Ev"),
       48, true},
      {"both defined: C1's own frame", node("_ZN4TreeC2Ev", 32) + node("_ZN4TreeC1Ev", 100) + node("main", 16) +
           edge("main", "_ZN4TreeC1Ev"),
       116, true},
      {"a class template's destructor", node("_ZN4TreeIiED2Ev", 40) + node("main", 16) +
           edge("main", "_ZN4TreeIiED1Ev"),
       56, true},
      {"a template constructor", node("_ZN1AC2IiEET_", 24) + node("main", 16) + edge("main", "_ZN1AC1IiEET_"),
       40, true},
      {"an anonymous namespace's", node("an.cc:_ZN12_GLOBAL__N_11WC2Ev", 8000) + node("main", 16) +
           edge("main", "an.cc:_ZN12_GLOBAL__N_11WC1Ev"),
       8016, true},
      {"C1E within a name is no variant", node("_Z10ADC2Enablev", 3896) + node("main", 16) +
           edge("main", "_Z10ADC1Enablev"),
       16, false},
      {"nor in a nested name's middle", node("_ZN3ADC2En3runEv", 3896) + node("main", 16) +
           edge("main", "_ZN3ADC1En3runEv"),
       16, false},
  };
  for (const Case& c : cases) {
    bool complete = false;
    EXPECT_EQ(bound({{"t.ci", ci(c.body)}}, "main", nullptr, &complete), c.main) << c.what;
    EXPECT_EQ(complete, c.complete) << c.what;
  }
}

// clang's .su: a static name that two files give has the larger frame,
// for NAME and the NAME.N that linking made of it; a line without a line
// number is read; a function that DOT shows with no call is one.
TEST(StackGraph, OddLinesOfSuAndDotFiles) {
  const File a{"a.su", "a.c:3:main\t16\tstatic\na.c:5:helper\t32\tstatic\n"};
  const File b{"b.su", "b.c:2:helper\t48\tstatic\nt.cc:__clang_call_terminate\t8\tstatic\n"};
  const File dot{"g.dot", "digraph { main -> helper; main -> \"helper.1\"; main -> __clang_call_terminate; "
                          "callback; }"};
  EXPECT_EQ(bound({a, b, dot}, "main"), 16u + 48u);
  EXPECT_EQ(bound({b, a, dot}, "helper.1"), 48u);
  EXPECT_EQ(bound({a, b, dot}, "__clang_call_terminate"), 8u);
  EXPECT_EQ(bound({a, b, dot}, "callback"), 0u);
  // The same file twice keeps its frames; "bounded,dynamic" is read as
  // "dynamic,bounded"; cflow's graph serves as LLVM's does.
  const File bounded{"c.su", "c.c:1:main\t16\tstatic\nc.c:4:leaf\t40\tbounded,dynamic\n"};
  const File cflow{"c.cflow", "main() <int main (void) at c.c:1>:\n    leaf() <int leaf (void) at c.c:4>\n"};
  bool complete = true;
  EXPECT_EQ(bound({bounded, bounded, cflow}, "main", nullptr, &complete), 16u + 40u);
  EXPECT_FALSE(complete) << "no call through a pointer shows in cflow's graph";
}

}  // namespace
}  // namespace recur
