#include "recursion.h"

#include <memory>
#include <vector>

namespace recur {

namespace {

// A procedure being walked, the next of its calls to follow, and whether it
// is still the root of its component.
struct Frame {
  ProcedureId procedure;
  CallId next_call;
  bool root;
};

// Pearce's variant of Tarjan's algorithm: one number per procedure. 0 means
// not yet entered; an entry number (counting up from 1) means on the path or
// on the stack of waiting members; a component number (counting down from
// the procedure count) means finished. Component numbers always exceed the
// entry numbers in use, so "smaller" means "reaches further back".
class ComponentFinder {
 public:
  explicit ComponentFinder(ProcedureTable& table)
      : table_(table),
        rank_(new uint32_t[table.procedure_count()]()),
        first_call_(new CallId[table.procedure_count()]),
        next_component_(static_cast<uint32_t>(table.procedure_count())) {
    // The walk visits procedures in no useful order; a dense copy of their
    // first calls keeps it out of the larger records.
    for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
      first_call_[p] = table.procedure(p).calls;
    }
  }

  void walk_from(ProcedureId start) {
    if (rank_[start] != UNVISITED) return;
    enter(start);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const ProcedureId from = frame.procedure;
      if (frame.next_call != NO_CALL) {
        const CallEdge& call = table_.call(frame.next_call);
        frame.next_call = call.next;
        const ProcedureId to = call.callee;
        if (to == from) table_.procedure(from).flags |= RECURSIVE;
        if (rank_[to] == UNVISITED) {
          enter(to);  // frame is stale from here on
        } else {
          lower(frame, rank_[to]);
        }
      } else {
        const bool root = frame.root;
        frames_.pop_back();
        finish(from, root);
        if (!frames_.empty()) lower(frames_.back(), rank_[from]);
      }
    }
  }

 private:
  static constexpr uint32_t UNVISITED = 0;

  // The calls of a procedure lie close together, its callees anywhere: ask
  // for the callees' numbers while the walk is still busy elsewhere.
  void enter(ProcedureId p) {
    rank_[p] = ++entered_;
    frames_.push_back({p, first_call_[p], true});
    for (CallId c = first_call_[p]; c != NO_CALL; c = table_.call(c).next) {
      const ProcedureId callee = table_.call(c).callee;
      __builtin_prefetch(&rank_[callee]);
      __builtin_prefetch(&first_call_[callee]);
    }
  }

  void lower(Frame& frame, uint32_t reached) {
    if (reached < rank_[frame.procedure]) {
      rank_[frame.procedure] = reached;
      frame.root = false;
    }
  }

  // A root closes its component: itself and the waiting members entered
  // after it. Any other procedure waits for its root.
  void finish(ProcedureId p, bool root) {
    if (!root) {
      waiting_.push_back(p);
      return;
    }
    --next_component_;
    const uint32_t entry = rank_[p];
    const bool alone = waiting_.empty() || rank_[waiting_.back()] < entry;
    while (!waiting_.empty() && rank_[waiting_.back()] >= entry) {
      const ProcedureId member = waiting_.back();
      waiting_.pop_back();
      rank_[member] = next_component_;
      table_.procedure(member).flags |= RECURSIVE;
      --entered_;
    }
    rank_[p] = next_component_;
    if (!alone) table_.procedure(p).flags |= RECURSIVE;
    --entered_;
  }

  ProcedureTable& table_;
  std::unique_ptr<uint32_t[]> rank_;
  std::unique_ptr<CallId[]> first_call_;
  uint32_t entered_ = 0;
  uint32_t next_component_;
  std::vector<Frame> frames_;
  std::vector<ProcedureId> waiting_;
};

}  // namespace

void mark_all(ProcedureTable& table) {
  ComponentFinder finder(table);
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  for (ProcedureId p = 0; p < count; ++p) finder.walk_from(p);
}

// Table order is chain by chain, ascending, and within a chain newest first;
// records are numbered in creation order, so that is ascending chain and
// descending number. Sorting the few marked procedures by that key gives the
// order of the chain walk without visiting every record in chain order.
void write_report(const ProcedureTable& table, ReportStream& report) {
  std::vector<ProcedureId> marked;
  std::vector<uint32_t> chain_start(TABLE_SIZE + 1, 0);
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    const Procedure& procedure = table.procedure(p);
    if ((procedure.flags & RECURSIVE) == 0) continue;
    marked.push_back(p);
    ++chain_start[hash_name(procedure.name) + 1];
  }
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    chain_start[chain + 1] += chain_start[chain];
  }
  std::vector<ProcedureId> in_table_order(marked.size());
  for (auto p = marked.rbegin(); p != marked.rend(); ++p) {
    in_table_order[chain_start[hash_name(table.procedure(*p).name)]++] = *p;
  }
  for (ProcedureId p : in_table_order) report.write_line(table.procedure(p).name);
}

}  // namespace recur
