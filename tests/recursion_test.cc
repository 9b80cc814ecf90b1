#include "recursion.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "slow_marking.h"
#include "test_support.h"
#include "worker_pool.h"

namespace recur {
namespace {

using testing::load_calls;
using testing::recursive_names;
using testing::report_for;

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

std::string numbered(std::string prefix, uint64_t number) {
  return prefix.append(std::to_string(number));
}

// Builds a table with n procedures "p0".."p{n-1}" and the given calls.
void build(ProcedureTable& table, size_t n,
           const std::vector<std::pair<size_t, size_t>>& calls,
           WorkerPool* pool = nullptr) {
  for (size_t i = 0; i < n; ++i) table.find_procedure(numbered("p", i));
  for (auto [from, to] : calls) {
    table.add_call(table.find_procedure(numbered("p", from)),
                   table.find_procedure(numbered("p", to)));
  }
  table.finish(false, pool, 0);
}

std::vector<uint8_t> flags_of(const ProcedureTable& table) {
  std::vector<uint8_t> flags;
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    flags.push_back(table.procedure(p).flags);
  }
  return flags;
}

void expect_same_marking(size_t n,
                         const std::vector<std::pair<size_t, size_t>>& calls) {
  ProcedureTable fast;
  ProcedureTable slow;
  build(fast, n, calls);
  build(slow, n, calls);
  mark_all(fast);
  testing::slow_mark_all(slow);
  const std::vector<uint8_t> flags = flags_of(fast);
  ASSERT_EQ(flags, flags_of(slow)) << n << " procedures, " << calls.size() << " calls";
  for (uint8_t f : flags) ASSERT_TRUE(f == 0 || f == RECURSIVE);
}

TEST(MarkAll, AgreesWithTheWalkOnEveryGraphOfUpToFourProcedures) {
  for (size_t n = 1; n <= 4; ++n) {
    const size_t pairs = n * n;
    for (uint32_t set = 0; set < (1u << pairs); ++set) {
      std::vector<std::pair<size_t, size_t>> calls;
      for (size_t bit = 0; bit < pairs; ++bit) {
        if (set & (1u << bit)) calls.emplace_back(bit / n, bit % n);
      }
      expect_same_marking(n, calls);
    }
  }
}

TEST(MarkAll, AgreesWithTheWalkOnRandomGraphs) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(2, 12)(random);
    const size_t m = std::uniform_int_distribution<size_t>(0, 2 * n)(random);
    std::uniform_int_distribution<size_t> node(0, n - 1);
    std::vector<std::pair<size_t, size_t>> calls;
    for (size_t i = 0; i < m; ++i) calls.emplace_back(node(random), node(random));
    expect_same_marking(n, calls);
  }
}

TEST(MarkAll, EmptyTableMarksNothing) {
  ProcedureTable table;
  table.finish();
  mark_all(table);
  EXPECT_TRUE(recursive_names(table).empty());
}

// Exponentially many paths: the plain walk would never finish on this.
TEST(MarkAll, LayersOfTwoEachCallingBothOfTheNext) {
  for (bool closed : {false, true}) {
    constexpr int kLayers = 60;
    std::string call_graph;
    auto name = [](int layer, int k) {
      return numbered("l", static_cast<uint64_t>(layer)).append(k ? "b" : "a");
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
  table.finish();
  mark_all(table);
  for (ProcedureId i = 0; i < kCount; ++i) ASSERT_EQ(table.procedure(i).flags, RECURSIVE);
  EXPECT_EQ(table.procedure(tail).flags, 0u);
}

// Graphs of the shapes the marking in parallel meets: written top down with
// small cycles, bottom up, the same callers in an order unrelated to the
// calls, one cycle through everything (the walks give up), random, and many
// small knots beside one of thousands whose members the walks take from
// each other. On any number of threads, also crowded onto one processor
// (where a walk waits for one that cannot run), it must find what one
// thread finds: the same marks and the same components.
std::vector<std::vector<std::pair<size_t, size_t>>> parallel_shapes(size_t n) {
  std::mt19937_64 random(7);
  std::vector<std::vector<std::pair<size_t, size_t>>> graphs(6);
  std::vector<size_t> shuffled(n);
  for (size_t p = 0; p < n; ++p) shuffled[p] = p;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  for (size_t p = 0; p < n; ++p) {
    // Top down: calls to later procedures, now and then a call back within
    // a module of 64, now and then a self-call.
    for (int k = 0; k < 4; ++k) {
      const size_t module_end = std::min(n, (p / 64 + 1) * 64);
      size_t to = p + 1 + random() % (n - p);
      if (random() % 50 == 0) to = p - p % 64 + random() % (module_end - p + p % 64);
      if (random() % 300 == 0) to = p;
      if (to < n) {
        graphs[0].emplace_back(p, to);
        graphs[1].emplace_back(n - 1 - p, n - 1 - to);  // bottom up
        graphs[2].emplace_back(shuffled[p], shuffled[to]);
      }
    }
    graphs[3].emplace_back(p, (p + 1) % n);
    graphs[4].emplace_back(random() % n, random() % n);
    graphs[4].emplace_back(random() % n, random() % n);
    // Knots of 2 to 8 in a layered graph, and a ring of a twentieth of the
    // procedures with chords, through the middle layers.
    const size_t knot = p / 8 * 8 + random() % 8;
    if (knot < n && random() % 3 == 0) graphs[5].emplace_back(shuffled[p], shuffled[knot]);
    for (int k = 0; k < 3; ++k) {
      const size_t to = p + 1 + random() % 4000;
      if (to < n) graphs[5].emplace_back(shuffled[p], shuffled[to]);
    }
    const size_t ring = n / 20;
    if (p >= n / 2 && p < n / 2 + ring) {
      graphs[5].emplace_back(shuffled[p], shuffled[p + 1 < n / 2 + ring ? p + 1 : n / 2]);
      graphs[5].emplace_back(shuffled[p], shuffled[n / 2 + random() % ring]);
    }
  }
  return graphs;
}

// Runs body with this thread, and the threads it starts, on processor 0.
template <typename Body>
void on_one_processor(const Body& body) {
  cpu_set_t old_set;
  cpu_set_t one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof old_set, &old_set), 0);
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  body();
  ASSERT_EQ(::sched_setaffinity(0, sizeof old_set, &old_set), 0);
}

TEST(MarkAll, InParallelAgreesWithOneThread) {
  const size_t n = 80000;
  const auto graphs = parallel_shapes(n);
  for (size_t g = 0; g < graphs.size(); ++g) {
    ProcedureTable one;
    build(one, n, graphs[g]);
    std::vector<ProcedureId> one_components(n);
    mark_all(one, one_components.data());
    // The walks start in descending id order, or in the callers' bottom-up
    // order of a table finished on the pool.
    for (unsigned threads : {2u, 8u}) {
      WorkerPool pool(threads);
      for (WorkerPool* finished_on : {static_cast<WorkerPool*>(nullptr), &pool}) {
        ProcedureTable many;
        build(many, n, graphs[g], finished_on);
        std::vector<ProcedureId> components(n);
        mark_all(many, pool, components.data(), 0);
        EXPECT_EQ(flags_of(many), flags_of(one))
            << "graph " << g << ", " << threads << " threads"
            << (finished_on ? ", callers bottom up" : ", by id");
        EXPECT_EQ(components, one_components) << "graph " << g << ", " << threads;
      }
    }
  }
}

TEST(MarkAll, InParallelOnOneProcessorAgreesWithOneThread) {
  const size_t n = 40000;
  const auto graphs = parallel_shapes(n);
  on_one_processor([&] {
    WorkerPool pool(4);
    for (size_t g = 0; g < graphs.size(); ++g) {
      ProcedureTable one;
      ProcedureTable many;
      build(one, n, graphs[g]);
      build(many, n, graphs[g], &pool);
      mark_all(one);
      mark_all(many, pool, nullptr, 0);
      EXPECT_EQ(flags_of(many), flags_of(one)) << "graph " << g;
    }
  });
}

// Every write the report stream makes: the bytes, and where each ended.
std::string written_bytes;
std::vector<size_t> write_ends;

ssize_t record_write(int, const void* bytes, size_t size) {
  written_bytes.append(static_cast<const char*>(bytes), size);
  write_ends.push_back(written_bytes.size());
  return static_cast<ssize_t>(size);
}

std::unique_ptr<char[]> no_buffer(size_t) { return nullptr; }

// A report large enough to be laid out by threads must reach the file in
// the same writes as one written line by line: blocks of 4096 bytes of
// text, the last at the close, and byte by byte without a buffer. Names of
// many lengths put block edges at every place in a line, its CR LF too.
TEST(Report, LaidOutInParallelMakesTheSameWrites) {
  ProcedureTable table;
  std::mt19937 random(3);
  for (ProcedureId p = 0; p < 300000; ++p) {
    std::string name = numbered("n", p);
    if (p % 1000 == 7) name.append(5000, 'x');  // longer than a block
    name.append(random() % 9, 'y');
    table.find_procedure(name);
    table.add_call(p, p);
  }
  table.finish();
  mark_all(table);
  WorkerPool pool(4);
  for (const bool buffered : {true, false}) {
    std::pair<std::string, std::vector<size_t>> writes[2];
    for (int laid_out = 0; laid_out < 2; ++laid_out) {
      written_bytes.clear();
      write_ends.clear();
      ReportStream report(-1, record_write, buffered ? nullptr : no_buffer);
      write_report(table, report, laid_out ? &pool : nullptr);
      report.close();
      writes[laid_out] = {written_bytes, write_ends};
    }
    EXPECT_EQ(writes[1].first, writes[0].first) << buffered;
    EXPECT_EQ(writes[1].second, writes[0].second) << buffered;
  }
}

}  // namespace
}  // namespace recur
