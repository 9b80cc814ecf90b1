#include "recursion.h"

#include <memory>
#include <vector>

namespace recur {

namespace {

// A procedure on the path of the walk and the number it was entered with:
// it is the root of its component as long as its rank is still that number.
struct Frame {
  ProcedureId procedure;
  uint32_t entry;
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
        next_call_(new CallId[table.procedure_count()]),
        next_component_(static_cast<uint32_t>(table.procedure_count())) {
    // The walk visits procedures in no useful order; a dense copy of their
    // lists' heads keeps it out of the larger records.
    for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
      next_call_[p] = table.procedure(p).calls;
    }
    // Both stacks hold at most every procedure once. Reserving that much
    // costs address space only, and spares the copies and the memory that
    // doubling would touch on a deep graph.
    frames_.reserve(table.procedure_count());
    waiting_.reserve(table.procedure_count());
  }

  void walk_from(ProcedureId start) {
    if (rank_[start] != UNVISITED) return;
    enter(start);
    while (!frames_.empty()) {
      const Frame frame = frames_.back();
      const ProcedureId from = frame.procedure;
      CallId& next = next_call_[from];
      if (next != NO_CALL) {
        const CallEdge& call = table_.call(next);
        next = call.next;
        const ProcedureId to = call.callee;
        if (to == from) table_.procedure(from).flags |= RECURSIVE;
        if (rank_[to] == UNVISITED) {
          enter(to);
        } else {
          lower(from, rank_[to]);
        }
      } else {
        frames_.pop_back();
        finish(from, rank_[from] == frame.entry);
        if (!frames_.empty()) lower(frames_.back().procedure, rank_[from]);
      }
    }
  }

 private:
  static constexpr uint32_t UNVISITED = 0;

  // The calls of a procedure lie close together, its callees anywhere: ask
  // for the callees' numbers while the walk is still busy elsewhere.
  void enter(ProcedureId p) {
    rank_[p] = ++entered_;
    frames_.push_back({p, entered_});
    for (CallId c = next_call_[p]; c != NO_CALL;) {
      const CallEdge& call = table_.call(c);
      __builtin_prefetch(&rank_[call.callee]);
      __builtin_prefetch(&next_call_[call.callee]);
      c = call.next;
    }
  }

  void lower(ProcedureId p, uint32_t reached) {
    if (reached < rank_[p]) rank_[p] = reached;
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
  std::unique_ptr<CallId[]> next_call_;  // the next call to follow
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
// descending number. Sorting the marked procedures by that key gives the
// order of the chain walk without visiting every record in chain order.
void write_report(const ProcedureTable& table, ReportStream& report) {
  // Count the marked procedures of each chain, then place them: going down
  // the numbers puts the newest of a chain first.
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  std::vector<uint16_t> chain_of_marked;  // in ascending number
  chain_of_marked.reserve(count);         // address space; touched as used
  std::vector<uint32_t> chain_start(TABLE_SIZE + 1, 0);
  for (ProcedureId p = 0; p < count; ++p) {
    const Procedure& procedure = table.procedure(p);
    if ((procedure.flags & RECURSIVE) == 0) continue;
    const auto chain = static_cast<uint16_t>(hash_name(procedure.name));
    chain_of_marked.push_back(chain);
    ++chain_start[chain + 1];
  }
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    chain_start[chain + 1] += chain_start[chain];
  }
  std::vector<ProcedureId> in_table_order(chain_of_marked.size());
  size_t marked = chain_of_marked.size();
  for (ProcedureId p = count; p-- > 0;) {
    if (table.procedure(p).flags & RECURSIVE) {
      in_table_order[chain_start[chain_of_marked[--marked]]++] = p;
    }
  }

  // In table order the records lie anywhere: fetch each record, then its
  // name, some lines ahead of writing it.
  constexpr size_t kRecordAhead = 16;
  constexpr size_t kNameAhead = 8;
  const size_t lines = in_table_order.size();
  for (size_t i = 0; i < lines; ++i) {
    if (i + kRecordAhead < lines) {
      __builtin_prefetch(&table.procedure(in_table_order[i + kRecordAhead]));
    }
    if (i + kNameAhead < lines) {
      __builtin_prefetch(table.procedure(in_table_order[i + kNameAhead]).name);
    }
    report.write_line(table.procedure(in_table_order[i]).name);
  }
}

}  // namespace recur
