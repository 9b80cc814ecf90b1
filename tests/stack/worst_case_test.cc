// The linear worst case against the plain one: the longest path over
// every path, on small random graphs with random frames; with knots, an
// entry point that reaches one is unbounded, or bounded as the depth rule
// says once a depth is given.
#include "stack/worst_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "stack/stack_graph.h"
#include "worker_pool.h"

namespace recur {
namespace {

struct RandomGraph {
  size_t size = 0;
  std::vector<uint64_t> frame;
  std::vector<std::vector<uint32_t>> callees;
};

// f0 .. fN-1 as GCC's .ci would give them.
std::string as_ci(const RandomGraph& g) {
  std::string text = "graph: { title: \"r.c\"\n";
  for (size_t f = 0; f < g.size; ++f) {
    text += "node: { title: \"f" + std::to_string(f) + "\" label: \"f" + std::to_string(f) +
            "\\nr.c:1:1\\n" + std::to_string(g.frame[f]) + " bytes (static)\" }\n";
  }
  for (size_t f = 0; f < g.size; ++f) {
    for (const uint32_t to : g.callees[f]) {
      text += "edge: { sourcename: \"f" + std::to_string(f) + "\" targetname: \"f" +
              std::to_string(to) + "\" label: \"r.c:" + std::to_string(f + 1) + ":1\" }\n";
    }
  }
  return text + "}\n";
}

// The plain longest path: every path from f, followed to its end. weight
// gives a node's cost; next gives its successors.
template <typename Weight, typename Next>
uint64_t longest(uint32_t f, const Weight& weight, const Next& next) {
  uint64_t best = 0;
  for (const uint32_t to : next(f)) best = std::max(best, longest(to, weight, next));
  return weight(f) + best;
}

TEST(WorstCase, AcyclicGraphsAgainstEveryPath) {
  std::mt19937 random(5);
  WorkerPool pool(2);
  for (int trial = 0; trial < 300; ++trial) {
    RandomGraph g;
    g.size = 1 + random() % 12;
    g.frame.resize(g.size);
    g.callees.resize(g.size);
    for (size_t f = 0; f < g.size; ++f) {
      g.frame[f] = random() % 1000;
      for (size_t to = f + 1; to < g.size; ++to) {
        if (random() % 3 == 0) g.callees[f].push_back(static_cast<uint32_t>(to));
      }
    }
    StackGraph graph;
    graph.add_gcc(as_ci(g), "r.ci");
    graph.finish();
    Assumptions none;
    const StackAnalysis analysis(graph, none, pool);
    for (size_t f = 0; f < g.size; ++f) {
      const uint32_t id = graph.function("f" + std::to_string(f));
      const EntryPoint entry = analysis.analyse(id);
      const uint64_t expected = longest(
          static_cast<uint32_t>(f), [&](uint32_t v) { return g.frame[v]; },
          [&](uint32_t v) { return g.callees[v]; });
      ASSERT_EQ(entry.bytes, expected) << as_ci(g) << "from f" << f;
      EXPECT_TRUE(entry.bounded && entry.complete);
      // The path is a path, and adds up to the worst case.
      uint64_t sum = 0;
      for (const PathStep& step : entry.path) sum += step.frame;
      EXPECT_EQ(sum, expected);
    }
  }
}

// One knot of k functions in a random graph: unbounded from whatever
// reaches it, and with a depth D, the heaviest of every walk of at most D
// frames through the knot from where the path enters it, then the worst
// call out of the walk's last function, each walk followed one by one.
TEST(WorstCase, KnotsUnboundedOrBoundedByTheirDepth) {
  std::mt19937 random(9);
  WorkerPool pool(2);
  for (int trial = 0; trial < 200; ++trial) {
    RandomGraph g;
    g.size = 4 + random() % 8;
    g.frame.resize(g.size);
    g.callees.resize(g.size);
    const uint32_t knot_first = 1 + static_cast<uint32_t>(random() % (g.size - 3));
    const uint32_t knot_size = 1 + static_cast<uint32_t>(random() % 3);
    auto in_knot = [&](uint32_t f) { return f >= knot_first && f < knot_first + knot_size; };
    for (uint32_t f = 0; f < g.size; ++f) {
      g.frame[f] = random() % 1000;
      for (uint32_t to = f + 1; to < g.size; ++to) {
        if (random() % 3 == 0) g.callees[f].push_back(to);
      }
    }
    // The knot's ring: each member calls the next, the last the first.
    for (uint32_t i = 0; i < knot_size; ++i) {
      g.callees[knot_first + i].push_back(knot_first + (i + 1) % knot_size);
    }
    StackGraph graph;
    graph.add_gcc(as_ci(g), "r.ci");
    graph.finish();
    const uint64_t depth = 1 + random() % 5;
    // The worst from v on: a walk's every continuation, one at a time.
    auto worst = [&](uint32_t v, auto& self) -> uint64_t {
      uint64_t best = 0;
      if (!in_knot(v)) {
        for (const uint32_t to : g.callees[v]) best = std::max(best, self(to, self));
        return g.frame[v] + best;
      }
      // Every walk of at most depth frames from v, each to its end.
      auto walks = [&](uint32_t at, uint64_t left, uint64_t sum, auto& walk) -> void {
        sum += g.frame[at];
        uint64_t out = 0;
        for (const uint32_t to : g.callees[at]) {
          if (!in_knot(to)) out = std::max(out, self(to, self));
        }
        best = std::max(best, sum + out);
        if (left == 1) return;
        for (const uint32_t to : g.callees[at]) {
          if (in_knot(to)) walk(to, left - 1, sum, walk);
        }
      };
      walks(v, depth, 0, walks);
      return best;
    };
    auto reaches_knot = [&](uint32_t f, auto& self) -> bool {
      if (in_knot(f)) return true;
      for (const uint32_t to : g.callees[f]) {
        if (self(to, self)) return true;
      }
      return false;
    };
    Assumptions none;
    Assumptions bounded;
    bounded.depths[graph.function("f" + std::to_string(knot_first))] = depth;
    const StackAnalysis open(graph, none, pool);
    const StackAnalysis closed(graph, bounded, pool);
    // All entry points at once, as one at a time.
    std::vector<uint32_t> all;
    for (uint32_t f = 0; f < g.size; ++f) all.push_back(graph.function("f" + std::to_string(f)));
    const std::vector<EntryPoint> together = open.analyse_all(all);
    for (uint32_t f = 0; f < g.size; ++f) {
      const EntryPoint alone = open.analyse(all[f]);
      ASSERT_EQ(together[f].unknown.size(), alone.unknown.size());
      EXPECT_EQ(together[f].unknown.size(), alone.bounded ? 0u : 1u);
      EXPECT_EQ(together[f].bytes, alone.bytes);
    }
    for (uint32_t f = 0; f < g.size; ++f) {
      const uint32_t id = graph.function("f" + std::to_string(f));
      const EntryPoint unbounded = open.analyse(id);
      EXPECT_EQ(unbounded.bounded, !reaches_knot(f, reaches_knot)) << as_ci(g) << "f" << f;
      const EntryPoint entry = closed.analyse(id);
      ASSERT_TRUE(entry.bounded && entry.complete);
      EXPECT_EQ(entry.bytes, worst(f, worst)) << as_ci(g) << "f" << f << ", depth " << depth;
      // The path adds up to it.
      uint64_t sum = 0;
      for (const PathStep& step : entry.path) sum += step.frame;
      EXPECT_EQ(sum, entry.bytes) << as_ci(g) << "f" << f;
    }
  }
}

// A call to a constructor's complete-object variant (C1) that GCC emits as
// an alias of the base-object one (C2, the node with the frame): one
// function, not an external one.
TEST(WorstCase, ConstructorVariantsAreOneFunction) {
  StackGraph graph;
  graph.add_gcc(
      "graph: { title: \"t.cc\"\n"
      "node: { title: \"_ZN4TreeC2Ev\" label: \"Tree::Tree()\\nt.cc:3:1\\n32 bytes (static)\" }\n"
      "node: { title: \"main\" label: \"main\\nt.cc:9:5\\n16 bytes (static)\" }\n"
      "node: { title: \"_ZN4TreeC1Ev\" label: \"Tree::Tree()\" shape : ellipse }\n"
      "edge: { sourcename: \"main\" targetname: \"_ZN4TreeC1Ev\" label: \"t.cc:9:20\" }\n}\n",
      "t.ci");
  graph.finish();
  WorkerPool pool(1);
  Assumptions none;
  const StackAnalysis analysis(graph, none, pool);
  const EntryPoint entry = analysis.analyse(graph.function("main"));
  EXPECT_EQ(entry.bytes, 48u);
  EXPECT_TRUE(entry.complete);
}

}  // namespace
}  // namespace recur
