// The knots and cycles of recur-cycles against plain walks: reachability
// by breadth-first search from every procedure, and the shortest cycle by
// a breadth-first search that knows nothing of components.
#include "cycles/knots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "recursion.h"
#include "test_support.h"
#include "worker_pool.h"

namespace recur {
namespace {

using testing::load_calls;

// Everything p reaches through one or more calls.
std::vector<char> reached_from(const ProcedureTable& table, ProcedureId p) {
  // The start p is not marked at first. It becomes marked only when some call leads back to it, so
  // seen[p] tells whether p is recursive.
  std::vector<char> seen(table.procedure_count(), 0);
  std::vector<ProcedureId> queue(table.calls(p).begin(), table.calls(p).end());
  for (ProcedureId q : queue) seen[q] = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    for (ProcedureId next : table.calls(queue[head])) {
      if (!seen[next]) {
        seen[next] = 1;
        queue.push_back(next);
      }
    }
  }
  return seen;
}

// The fewest calls of a cycle through p, or 0.
size_t shortest_cycle_length(const ProcedureTable& table, ProcedureId p) {
  // Distances are stored one too high, with p itself at 1, so that 0 can mean not yet seen.
  std::vector<size_t> distance(table.procedure_count(), 0);
  std::vector<ProcedureId> queue{p};
  distance[p] = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    for (ProcedureId next : table.calls(queue[head])) {
      // The stored distance already counts the closing call. For main -> main it is 1, and for
      // term -> expr -> term the distance of expr is 2. The search goes outward by distance, so
      // the first way back is a shortest one.
      if (next == p) return distance[queue[head]];
      if (distance[next] == 0) {
        distance[next] = distance[queue[head]] + 1;
        queue.push_back(next);
      }
    }
  }
  return 0;
}

bool calls(const ProcedureTable& table, ProcedureId from, ProcedureId to) {
  for (ProcedureId c : table.calls(from)) {
    if (c == to) return true;
  }
  return false;
}

// Everything the knots and cycles promise, checked the slow way.
void check_against_walks(const ProcedureTable& table,
                         const std::vector<ProcedureId>& components,
                         const std::string& what) {
  // Knot k holds the members from start[k] up to but not including start[k + 1], so start has one
  // entry more than there are knots.
  const Knots knots = find_knots(table, components.data());
  std::vector<size_t> knot_of(table.procedure_count(), SIZE_MAX);
  std::vector<ProcedureId> listed;
  for (size_t k = 0; k < knots.count(); ++k) {
    // The strict comparison also rules out a knot without members.
    ASSERT_LT(knots.start[k], knots.start[k + 1]) << what;
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      knot_of[knots.members[i]] = k;
      listed.push_back(knots.members[i]);
    }
  }
  // The members of all knots, knot after knot, are the report's lines in
  // order once the knots are ordered by their first member: so each knot's
  // members are in report order, and the knots by first member.
  const std::vector<ProcedureId> report(testing::table_order(table));
  std::vector<ProcedureId> marked;
  for (ProcedureId p : report) {
    if (table.procedure(p).flags & RECURSIVE) marked.push_back(p);
  }
  // A place is a position among the recursive procedures in report order. The others keep 0, which
  // is never read: the next check makes sure that the knots list marked procedures and no others.
  std::vector<size_t> place(table.procedure_count());
  for (size_t i = 0; i < marked.size(); ++i) place[marked[i]] = i;
  // Multisets are compared because a plain set would hide a procedure listed in two knots.
  ASSERT_EQ(std::multiset<ProcedureId>(listed.begin(), listed.end()),
            std::multiset<ProcedureId>(marked.begin(), marked.end()))
      << what;
  for (size_t i = 1; i < listed.size(); ++i) {
    if (knot_of[listed[i]] == knot_of[listed[i - 1]]) {
      ASSERT_LT(place[listed[i - 1]], place[listed[i]]) << what;
    }
  }
  for (size_t k = 1; k < knots.count(); ++k) {
    ASSERT_LT(place[knots.members[knots.start[k - 1]]],
              place[knots.members[knots.start[k]]])
        << what;
  }
  // Two procedures share a knot exactly when each reaches the other.
  std::vector<std::vector<char>> reach;
  // This keeps one byte for each pair of procedures, so time and memory grow at least with the
  // square of their number. It suits the small graphs given here, not the large one at the end.
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    reach.push_back(reached_from(table, p));
  }
  for (ProcedureId a = 0; a < table.procedure_count(); ++a) {
    // A procedure alone in its component is in a knot just when it calls itself, which is the same
    // as reaching itself.
    ASSERT_EQ(knot_of[a] != SIZE_MAX, reach[a][a] != 0) << what;
    // Sharing a knot is symmetric, so each pair is looked at once.
    for (ProcedureId b = a + 1; b < table.procedure_count(); ++b) {
      const bool together = knot_of[a] != SIZE_MAX && knot_of[a] == knot_of[b];
      ASSERT_EQ(together, reach[a][b] && reach[b][a]) << what << " " << a << " " << b;
    }
  }
  // Every cycle is made of calls, goes round from its procedure back to
  // it, and none is shorter.
  CycleFinder finder(table, components.data());
  // One finder serves all procedures in turn, so marks left behind by one search would spoil a
  // later answer and show up here.
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    const std::vector<ProcedureId> cycle = finder.shortest_cycle(p);
    const size_t shortest = shortest_cycle_length(table, p);
    ASSERT_EQ(cycle.empty(), shortest == 0) << what;
    if (cycle.empty()) continue;
    ASSERT_EQ(cycle.front(), p);
    ASSERT_EQ(cycle.back(), p);
    // The cycle names p at both ends, so it has one entry more than it has calls: term, expr, term
    // is two calls.
    ASSERT_EQ(cycle.size() - 1, shortest) << what;
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      ASSERT_TRUE(calls(table, cycle[i], cycle[i + 1])) << what;
    }
    ASSERT_EQ(finder.shortest_cycle(p), cycle) << "the same on a second walk";
  }
}

std::vector<ProcedureId> marked_with_components(ProcedureTable& table) {
  std::vector<ProcedureId> components(table.procedure_count());
  // This fills components and also sets the RECURSIVE flags in the table. The checks read both, so
  // it has to run before them.
  mark_all(table, components.data());
  return components;
}

TEST(Knots, TheExample) {
  ProcedureTable table;
  load_calls(
      "main -> parse\nparse -> expr\nexpr -> term\nterm -> expr\n"
      "term -> factor\nfactor -> expr\nmain -> main\nmain -> print\n",
      table);
  const std::vector<ProcedureId> components = marked_with_components(table);
  const Knots knots = find_knots(table, components.data());
  std::vector<std::vector<std::string>> names;
  for (size_t k = 0; k < knots.count(); ++k) {
    names.emplace_back();
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      names.back().emplace_back(table.name(knots.members[i]));
    }
  }
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{
                       {"factor", "expr", "term"}, {"main"}}));
  CycleFinder finder(table, components.data());
  auto cycle_of = [&](const std::string& name) {
    // The search has no end of its own, so the name asked for must be in the table.
    ProcedureId id = 0;
    while (table.name(id) != name) ++id;
    std::vector<std::string> cycle;
    for (ProcedureId p : finder.shortest_cycle(id)) cycle.emplace_back(table.name(p));
    return cycle;
  };
  // A longer cycle, term -> factor -> expr -> term, also passes through term, so this shows that
  // the shorter one is chosen.
  EXPECT_EQ(cycle_of("term"), (std::vector<std::string>{"term", "expr", "term"}));
  EXPECT_EQ(cycle_of("factor"),
            (std::vector<std::string>{"factor", "expr", "term", "factor"}));
  EXPECT_EQ(cycle_of("main"), (std::vector<std::string>{"main", "main"}));
  EXPECT_TRUE(cycle_of("parse").empty());
}

TEST(Knots, RandomGraphsAgainstWalks) {
  // The fixed seed repeats the same engine sequence in each run, so a failing round can be found
  // again by its number.
  std::mt19937 random(14);
  for (int round = 0; round < 400; ++round) {
    // With at most 30 names and up to three calls for each, repeated calls and self-calls come up
    // often, and m can be 0, which gives an empty table.
    const int n = std::uniform_int_distribution<int>(1, 30)(random);
    const int m = std::uniform_int_distribution<int>(0, 3 * n)(random);
    std::string text;
    for (int i = 0; i < m; ++i) {
      const auto from = random() % static_cast<unsigned>(n);
      const auto to = random() % static_cast<unsigned>(n);
      text.append("f").append(std::to_string(from)).append(" -> f");
      text.append(std::to_string(to)).append("\n");
    }
    ProcedureTable table;
    load_calls(text, table);
    // The table is passed by reference, so the flags set while the second argument is worked out
    // are there when the checks begin.
    check_against_walks(table, marked_with_components(table),
                        std::string("round ").append(std::to_string(round)));
  }
}

TEST(Knots, RealProgramsAgainstWalks) {
  int graphs = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(RECUR_TEST_DATA "/realworld")) {
    if (entry.path().extension() != ".grp") continue;
    ++graphs;
    ProcedureTable table;
    load_calls(testing::read_file(entry.path()), table);
    check_against_walks(table, marked_with_components(table), entry.path());
  }
  // Without the count, an empty data directory would pass with nothing checked.
  EXPECT_EQ(graphs, 12);
}

// Components found in parallel, bottom up, name each by its least member,
// as the one thread does.
TEST(Knots, ComponentsInParallelAgreeWithOneThread) {
  std::mt19937_64 random(5);
  const size_t n = 600000;  // above the size for marking in parallel
  std::string text;
  for (size_t p = 0; p < n; ++p) {
    for (int k = 0; k < 3; ++k) {
      // These calls go 1 to 500 ahead, and the remainder below wraps those past the end to the
      // start, so a cycle can run round the whole graph.
      size_t to = p + 1 + random() % 500;
      // The target falls in the caller's own block of 64. For p = 130 the block starts at 128, so
      // it is one of 128 to 191: behind, ahead or p itself.
      if (random() % 20 == 0) to = p - p % 64 + random() % 64;  // back, in 64
      text.append("p").append(std::to_string(p)).append(" -> p");
      text.append(std::to_string(to % n)).append("\n");
    }
  }
  // Marking changes the table, so each way gets its own. Both are loaded from the same text, and
  // the comparison by id below rests on their ids agreeing.
  ProcedureTable one;
  ProcedureTable many;
  load_calls(text, one);
  load_calls(text, many);
  const std::vector<ProcedureId> alone = marked_with_components(one);
  WorkerPool pool(8);
  std::vector<ProcedureId> together(many.procedure_count());
  mark_all(many, pool, together.data());
  EXPECT_EQ(together, alone);
  for (ProcedureId p = 0; p < one.procedure_count(); ++p) {
    ASSERT_EQ(many.procedure(p).flags, one.procedure(p).flags);
  }
}

}  // namespace
}  // namespace recur
