#include "recursion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "slow_marking.h"
#include "test_support.h"

namespace recur {
namespace {

using testing::load_calls;
using testing::recursive_names;
using testing::report_for;
using testing::report_of;

struct ReportCase {
  const char* what;
  std::string call_graph;
  std::string report;
};

TEST(Report, CasesInTableOrder) {
  const ReportCase cases[] = {
      {"empty input", "", ""},
      {"no cycle", "a -> b\n", ""},
      {"self-call", "f -> f\n", "f\r\n"},
      {"caller of a recursive procedure", "main -> f\nf -> f\n", "f\r\n"},
      {"callee of a recursive procedure", "f -> f\nf -> leaf\n", "f\r\n"},
      {"chain order, not input order", "main -> f\nf -> main\n", "f\r\nmain\r\n"},
      {"shared chain: caller created after callee", "ba -> ac\nac -> ba\n",
       "ba\r\nac\r\n"},
      {"a call given twice", "a -> b\nb -> a\na -> b\n", "a\r\nb\r\n"},
      {"typical run",
       "main -> parse\nparse -> expr\nexpr -> term\nterm -> expr\n"
       "term -> factor\nfactor -> expr\nmain -> main\nmain -> print\n",
       "factor\r\nmain\r\nexpr\r\nterm\r\n"},
      {"two separate cycles", "x -> y\ny -> x\np -> q\nq -> p\n",
       "p\r\nq\r\nx\r\ny\r\n"},
      {"a cycle and a procedure reached through many paths",
       "a -> b\na -> c\nb -> d\nc -> d\nd -> a\nd -> e\n",
       "a\r\nb\r\nc\r\nd\r\n"},
  };
  for (const ReportCase& c : cases) {
    EXPECT_EQ(report_for(c.call_graph), c.report) << c.what;
  }
}

std::string numbered(std::string prefix, int number) {
  return prefix.append(std::to_string(number));
}

// Builds a table with n procedures "p0".."p{n-1}" and the given calls.
void build(ProcedureTable& table, int n,
           const std::vector<std::pair<int, int>>& calls) {
  for (int i = 0; i < n; ++i) table.find_procedure(numbered("p", i));
  for (auto [from, to] : calls) {
    table.add_call(table.find_procedure(numbered("p", from)),
                   table.find_procedure(numbered("p", to)));
  }
}

std::vector<uint32_t> flags_of(const ProcedureTable& table) {
  std::vector<uint32_t> flags;
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    flags.push_back(table.procedure(p).flags);
  }
  return flags;
}

void expect_same_marking(int n, const std::vector<std::pair<int, int>>& calls) {
  ProcedureTable fast;
  ProcedureTable slow;
  build(fast, n, calls);
  build(slow, n, calls);
  mark_all(fast);
  testing::slow_mark_all(slow);
  const std::vector<uint32_t> flags = flags_of(fast);
  ASSERT_EQ(flags, flags_of(slow)) << n << " procedures, " << calls.size() << " calls";
  for (uint32_t f : flags) ASSERT_TRUE(f == 0 || f == RECURSIVE);
}

TEST(MarkAll, AgreesWithTheWalkOnEveryGraphOfUpToFourProcedures) {
  for (int n = 1; n <= 4; ++n) {
    const int pairs = n * n;
    for (uint32_t set = 0; set < (1u << pairs); ++set) {
      std::vector<std::pair<int, int>> calls;
      for (int bit = 0; bit < pairs; ++bit) {
        if (set & (1u << bit)) calls.emplace_back(bit / n, bit % n);
      }
      expect_same_marking(n, calls);
    }
  }
}

TEST(MarkAll, AgreesWithTheWalkOnRandomGraphs) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 3000; ++round) {
    const int n = std::uniform_int_distribution<int>(2, 12)(random);
    const int m = std::uniform_int_distribution<int>(0, 2 * n)(random);
    std::uniform_int_distribution<int> node(0, n - 1);
    std::vector<std::pair<int, int>> calls;
    for (int i = 0; i < m; ++i) calls.emplace_back(node(random), node(random));
    expect_same_marking(n, calls);
  }
}

// The driver marks and reports in the index's memory, full of its slots:
// whatever bytes a workspace holds and whatever its size, the flags and the
// report are those of a fresh one.
TEST(MarkAll, AnyWorkspaceGivesTheSameResult) {
  std::string call_graph = "main -> f\nf -> g\ng -> f\ng -> g\nmain -> h\n";
  for (int i = 0; i < 3000; ++i) {  // enough procedures to grow the index
    call_graph += numbered("p", i) + " -> " + numbered("p", (i * 7 + 1) % 3000) + "\n";
  }
  ProcedureTable fresh;
  load_calls(call_graph, fresh);
  mark_all(fresh);
  PageBlock fresh_workspace;
  const std::string report = report_of(fresh, fresh_workspace);
  ASSERT_FALSE(report.empty());

  auto leftovers = [](size_t bytes) {
    PageBlock block(bytes);
    std::memset(block.data(), 0xA5, bytes);
    return block;
  };
  const char* const kinds[] = {"the index", "too small", "large, not zero"};
  for (int kind = 0; kind < 3; ++kind) {
    ProcedureTable table;
    load_calls(call_graph, table);
    PageBlock workspace = kind == 0   ? table.release_index()
                          : kind == 1 ? leftovers(1)
                                      : leftovers(size_t{1} << 20);
    mark_all(table, workspace);
    EXPECT_EQ(flags_of(table), flags_of(fresh)) << kinds[kind];
    EXPECT_EQ(report_of(table, workspace), report) << kinds[kind];
  }
}

TEST(MarkAll, EmptyTableMarksNothing) {
  ProcedureTable table;
  mark_all(table);
  EXPECT_TRUE(recursive_names(table).empty());
}

// Exponentially many paths: the plain walk would never finish on this.
TEST(MarkAll, LayersOfTwoEachCallingBothOfTheNext) {
  for (bool closed : {false, true}) {
    constexpr int kLayers = 60;
    std::string call_graph;
    auto name = [](int layer, int k) {
      return numbered("l", layer).append(k ? "b" : "a");
    };
    for (int layer = 0; layer + 1 < kLayers; ++layer) {
      for (int from = 0; from < 2; ++from) {
        for (int to = 0; to < 2; ++to) {
          call_graph += name(layer, from) + " -> " + name(layer + 1, to) + "\n";
        }
      }
    }
    if (closed) call_graph += name(kLayers - 1, 0) + " -> " + name(0, 0) + "\n";
    ProcedureTable table;
    load_calls(call_graph, table);
    mark_all(table);
    // Closed: on the cycle are l0a, both procedures of every inner layer and
    // l59a; l0b is called by none, l59b calls none.
    EXPECT_EQ(recursive_names(table).size(), closed ? 2u * kLayers - 2 : 0u);
  }
}

// As deep as the graph is long: a recursive walk would overflow the stack.
TEST(MarkAll, CycleOfAMillionProcedures) {
  constexpr ProcedureId kCount = 1000000;
  ProcedureTable table;
  for (ProcedureId i = 0; i < kCount; ++i) table.find_procedure(std::to_string(i));
  const ProcedureId tail = table.find_procedure("tail");
  for (ProcedureId i = 0; i < kCount; ++i) table.add_call(i, (i + 1) % kCount);
  table.add_call(kCount - 1, tail);
  mark_all(table);
  for (ProcedureId i = 0; i < kCount; ++i) ASSERT_EQ(table.procedure(i).flags, RECURSIVE);
  EXPECT_EQ(table.procedure(tail).flags, 0u);
}

}  // namespace
}  // namespace recur
