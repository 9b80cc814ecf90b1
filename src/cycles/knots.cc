#include "cycles/knots.h"

#include <algorithm>

#include "recursion.h"

namespace recur {

Knots find_knots(const ProcedureTable& table, const ProcedureId* components,
                 WorkerPool* pool) {
  Knots knots;
  const PageArray<ProcedureId> order = marked_in_table_order(table, pool);
  // By component (its least id): its knot's number, in the order met.
  PageArray<uint32_t> knot_of;
  knot_of.resize(table.procedure_count());
  constexpr uint32_t kNone = 0;  // knot numbers are stored plus one
  std::vector<uint32_t> sizes;
  for (size_t i = 0; i < order.size(); ++i) {
    uint32_t& knot = knot_of[components[order[i]]];
    if (knot == kNone) {
      sizes.push_back(0);
      knot = static_cast<uint32_t>(sizes.size());
    }
    ++sizes[knot - 1];
  }
  knots.start.resize(sizes.size() + 1);
  for (size_t k = 0; k < sizes.size(); ++k) {
    knots.start[k + 1] = knots.start[k] + sizes[k];
  }
  knots.members.resize(order.size());
  std::vector<uint32_t> next(knots.start.begin(), knots.start.end() - 1);
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t knot = knot_of[components[order[i]]] - 1;
    knots.members[next[knot]++] = order[i];
  }
  return knots;
}

CycleFinder::CycleFinder(const ProcedureTable& table,
                         const ProcedureId* components)
    : table_(table), components_(components) {
  came_from_.resize(table.procedure_count());
  std::fill(came_from_.data(), came_from_.data() + came_from_.size(),
            NO_PROCEDURE);
}

// Breadth first from p, within p's component (every cycle through p stays
// in it), until a call leads back to p.
std::vector<ProcedureId> CycleFinder::shortest_cycle(ProcedureId p) {
  if (!(table_.procedure(p).flags & RECURSIVE)) return {};
  const ProcedureId component = components_[p];
  queue_.clear();
  queue_.push_back(p);
  came_from_[p] = p;
  ProcedureId last = NO_PROCEDURE;  // the caller whose call closes the cycle
  for (size_t head = 0; head < queue_.size() && last == NO_PROCEDURE; ++head) {
    const ProcedureId from = queue_[head];
    for (const ProcedureId to : table_.calls(from)) {
      if (to == p) {
        last = from;
        break;
      }
      if (came_from_[to] != NO_PROCEDURE || components_[to] != component) {
        continue;
      }
      came_from_[to] = from;
      queue_.push_back(to);
    }
  }
  std::vector<ProcedureId> cycle;
  if (last != NO_PROCEDURE) {
    cycle.push_back(p);
    for (ProcedureId at = last; at != p; at = came_from_[at]) cycle.push_back(at);
    std::reverse(cycle.begin() + 1, cycle.end());
    cycle.push_back(p);
  }
  for (const ProcedureId reached : queue_) came_from_[reached] = NO_PROCEDURE;
  return cycle;
}

}  // namespace recur
