// libFuzzer target: the analysis of recur-cycles on arbitrary bytes as the
// content of "call.grp". The knots hold exactly the procedures the marking
// finds recursive, and every cycle is made of calls of the file, goes from
// its procedure back to it, and is no longer than a plain breadth-first
// search says the shortest is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cycles/knots.h"
#include "procedure_table.h"
#include "recursion.h"
#include "test_support.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

size_t shortest_cycle_length(const recur::ProcedureTable& table,
                             recur::ProcedureId p) {
  std::vector<size_t> distance(table.procedure_count(), 0);
  std::vector<recur::ProcedureId> queue{p};
  distance[p] = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    for (recur::ProcedureId next : table.calls(queue[head])) {
      if (next == p) return distance[queue[head]];
      if (distance[next] == 0) {
        distance[next] = distance[queue[head]] + 1;
        queue.push_back(next);
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace recur;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProcedureTable table;
  recur::testing::load_calls(bytes, table);
  std::vector<ProcedureId> components(table.procedure_count());
  mark_all(table, components.data());
  const Knots knots = find_knots(table, components.data());
  std::vector<char> in_knot(table.procedure_count(), 0);
  for (size_t i = 0; i < knots.members.size(); ++i) {
    check(!in_knot[knots.members[i]]);
    in_knot[knots.members[i]] = 1;
  }
  CycleFinder finder(table, components.data());
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    const bool recursive = (table.procedure(p).flags & RECURSIVE) != 0;
    check(in_knot[p] == recursive);
    const std::vector<ProcedureId> cycle = finder.shortest_cycle(p);
    check(cycle.empty() != recursive);
    if (cycle.empty()) continue;
    check(cycle.front() == p && cycle.back() == p);
    check(cycle.size() - 1 == shortest_cycle_length(table, p));
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      bool called = false;
      for (ProcedureId c : table.calls(cycle[i])) called = called || c == cycle[i + 1];
      check(called);
      check(components[cycle[i]] == components[p]);
    }
  }
  return 0;
}
