// Pearce's variant of Tarjan's components, on one thread: the marking that
// every other is checked against, and the one for small graphs.
//
// mark_components walks every procedure, sets RECURSIVE on the members of
// each component of more than one and on each procedure that calls itself,
// and (given room) notes each one's component by its least id. Given ranks,
// it walks only the procedures ranked UNVISITED there: the others are
// FINISHED, found with their components and all they reach (so that set
// must be closed under "reaches"), and are left as they are. No walk
// recurses on the machine stack.
#ifndef RECUR_COMPONENT_FINDER_H_
#define RECUR_COMPONENT_FINDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "page_block.h"
#include "procedure_table.h"
#include "recursion.h"
#include "worker_pool.h"

namespace recur {

namespace component_finder_detail {

// A procedure on the path of the walk: the number it was entered with (it
// is the root of its component as long as its rank is still that number)
// and where the walk stands in its calls.
struct Frame {
  ProcedureId procedure;
  uint32_t entry;
  uint32_t next_call;
};

// Pearce's variant of Tarjan's algorithm: one number per procedure. 0 means
// not yet entered; an entry number (counting up from 1) means on the path or
// among the members waiting for their root; a component number (counting
// down from the procedure count, so never 0) means finished. Component
// numbers always exceed the entry numbers in use, so "smaller" means
// "reaches further back".
//
// A procedure ranked FINISHED before the walks start exceeds every number
// and is never entered, as if it and its calls were not there.
class ComponentFinder {
 public:
  // At most open procedures are UNVISITED in ranks (all of them if ranks
  // is empty); a pool maps the memory.
  ComponentFinder(ProcedureTable& table, ProcedureId* components,
                  PageArray<uint32_t> ranks, size_t open, WorkerPool* pool)
      : table_(table),
        starts_(table.call_starts()),
        callees_(table.callees_by_caller()),
        components_(components),
        rank_(std::move(ranks)),
        next_component_(static_cast<uint32_t>(table.procedure_count()) + 1) {
    if (rank_.size() == 0) rank_.resize(table.procedure_count(), pool);
    // The path and the members waiting hold open procedures at most. On
    // one thread their pages fault in as the walk goes deeper; a pool maps
    // them all at once.
    if (pool != nullptr) {
      frames_.resize(open, pool);
      waiting_.resize(open, pool);
    } else {
      frames_.reserve(open);
      waiting_.reserve(open);
    }
  }

  void walk_from(ProcedureId start) {
    if (rank_[start] != UNVISITED) return;
    enter(start);
    while (frame_count_ > 0) {
      Frame& frame = frames_[frame_count_ - 1];
      const ProcedureId from = frame.procedure;
      // Follow the calls until one leads somewhere new; the ranks of those
      // that do not are independent loads, read side by side.
      uint32_t low = rank_[from];
      uint32_t k = frame.next_call;
      const uint32_t end = starts_[from + 1];
      ProcedureId to = NO_PROCEDURE;
      for (; k < end; ++k) {
        const ProcedureId callee = callees_[k];
        if (callee == from) {
          table_.procedure(from).flags |= RECURSIVE;
          continue;
        }
        const uint32_t r = rank_[callee];
        if (r == UNVISITED) {
          to = callee;
          ++k;
          break;
        }
        if (r < low) low = r;
      }
      rank_[from] = low;
      frame.next_call = k;
      if (to != NO_PROCEDURE) {
        enter(to);
        continue;
      }
      const uint32_t entry = frame.entry;
      --frame_count_;
      finish(from, low == entry);
      if (frame_count_ > 0) {
        const ProcedureId up = frames_[frame_count_ - 1].procedure;
        if (rank_[from] < rank_[up]) rank_[up] = rank_[from];
      }
    }
  }

 static constexpr uint32_t UNVISITED = 0;
  static constexpr uint32_t FINISHED = UINT32_MAX;

 private:

  // The calls of a procedure lie together, its callees anywhere: ask for
  // the callees' numbers and calls while the walk is still busy here.
  void enter(ProcedureId p) {
    rank_[p] = ++entered_;
    frames_[frame_count_++] = {p, entered_, starts_[p]};
    for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
      __builtin_prefetch(&rank_[callees_[k]]);
      __builtin_prefetch(&starts_[callees_[k]]);
    }
    // Then their calls, once the places of those are in.
    for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
      __builtin_prefetch(&callees_[starts_[callees_[k]]]);
    }
  }

  // A root closes its component: itself and the waiting members entered
  // after it. Any other procedure waits for its root.
  void finish(ProcedureId p, bool root) {
    if (!root) {
      waiting_[waiting_count_++] = p;
      return;
    }
    --next_component_;
    const uint32_t entry = rank_[p];
    size_t first = waiting_count_;  // the members: waiting_[first..count)
    while (first > 0 && rank_[waiting_[first - 1]] >= entry) --first;
    if (components_ != nullptr) {
      ProcedureId least = p;
      for (size_t i = first; i < waiting_count_; ++i) {
        least = std::min(least, waiting_[i]);
      }
      for (size_t i = first; i < waiting_count_; ++i) components_[waiting_[i]] = least;
      components_[p] = least;
    }
    const bool alone = first == waiting_count_;
    for (size_t i = first; i < waiting_count_; ++i) {
      rank_[waiting_[i]] = next_component_;
      table_.procedure(waiting_[i]).flags |= RECURSIVE;
    }
    entered_ -= static_cast<uint32_t>(waiting_count_ - first) + 1;
    waiting_count_ = first;
    rank_[p] = next_component_;
    if (!alone) table_.procedure(p).flags |= RECURSIVE;
  }

  ProcedureTable& table_;
  const ProcedureId* starts_;
  const ProcedureId* callees_;
  ProcedureId* components_;  // each procedure's least member, if wanted
  PageArray<uint32_t> rank_;
  PageArray<Frame> frames_;  // the path
  PageArray<ProcedureId> waiting_;
  size_t frame_count_ = 0;
  size_t waiting_count_ = 0;
  uint32_t entered_ = 0;
  uint32_t next_component_;
};

// ranks: empty, or one for each procedure, UNVISITED or FINISHED.
inline void mark_components(ProcedureTable& table, ProcedureId* components,
                            PageArray<uint32_t> ranks = {}, size_t open = SIZE_MAX,
                            WorkerPool* pool = nullptr) {
  ComponentFinder finder(table, components, std::move(ranks),
                         std::min(open, table.procedure_count()), pool);
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  for (ProcedureId p = 0; p < count; ++p) finder.walk_from(p);
}

}  // namespace component_finder_detail

using component_finder_detail::ComponentFinder;
using component_finder_detail::mark_components;

}  // namespace recur

#endif  // RECUR_COMPONENT_FINDER_H_
