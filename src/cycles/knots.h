// The knots of a call graph and the shortest cycles through its procedures:
// why each recursive procedure is recursive.
//
// A knot is a strongly connected component that holds a cycle: more than
// one procedure, or one that calls itself. Its members are exactly the
// procedures the report lists. Knots come in the order of their first
// member in the report, and each knot's members in report order too.
//
// A shortest cycle through a procedure has the fewest calls; of several,
// the one found first by a breadth-first walk that follows each caller's
// calls in the table's order (newest first), which is the same on every
// run. Its work is linear in the procedure's component.
#ifndef RECUR_CYCLES_KNOTS_H_
#define RECUR_CYCLES_KNOTS_H_

#include <cstdint>
#include <vector>

#include "page_block.h"
#include "procedure_table.h"
#include "worker_pool.h"

namespace recur {

struct Knots {
  // Knot k's members are members[start[k] .. start[k + 1]).
  std::vector<uint32_t> start{0};
  PageArray<ProcedureId> members;

  size_t count() const { return start.size() - 1; }
};

// A table marked with its components (mark_all with room for them).
Knots find_knots(const ProcedureTable& table, const ProcedureId* components,
                 WorkerPool* pool = nullptr);

class CycleFinder {
 public:
  CycleFinder(const ProcedureTable& table, const ProcedureId* components);

  // A shortest cycle through p: the procedures along it, p first and last
  // (p, p for a self-call); empty when p lies on no cycle.
  std::vector<ProcedureId> shortest_cycle(ProcedureId p);

 private:
  const ProcedureTable& table_;
  const ProcedureId* components_;
  // By procedure: where the walk came from, NO_PROCEDURE where it has not
  // been. Put back after each walk for the procedures it reached.
  PageArray<ProcedureId> came_from_;
  std::vector<ProcedureId> queue_;
};

}  // namespace recur

#endif  // RECUR_CYCLES_KNOTS_H_
