#include "recursion.h"

#include <cstring>
#include <vector>

namespace recur {

namespace {

// The workspace's memory, extended first if it is too small: an extended
// block keeps the pages it has, so only the missing part is mapped.
void* room(PageBlock& workspace, size_t bytes) {
  const size_t had = workspace.size();
  if (had < bytes) {
    workspace.extend(bytes);
    workspace.populate(had, bytes - had);
  }
  return workspace.data();
}

// A procedure on the path of the walk and the number it was entered with:
// it is the root of its component as long as its rank is still that number.
struct Frame {
  ProcedureId procedure;
  uint32_t entry;
};

// Pearce's variant of Tarjan's algorithm: one number per procedure. 0 means
// not yet entered; an entry number (counting up from 1) means on the path or
// on the stack of waiting members; a component number (counting down from
// the procedure count, so never 0 even when every procedure is a component
// of its own) means finished. Component numbers always exceed the entry
// numbers in use, so "smaller" means "reaches further back".
class ComponentFinder {
 public:
  // The arrays: rank_ and next_call_ for every procedure, and the two stacks,
  // each of which holds at most every procedure once. A fixed room for the
  // stacks spares the copies and the memory that doubling would touch on a
  // deep graph.
  static constexpr size_t kBytesPerProcedure =
      sizeof(uint32_t) + sizeof(CallId) + sizeof(Frame) + sizeof(ProcedureId);

  ComponentFinder(ProcedureTable& table, PageBlock& workspace)
      : table_(table),
        next_component_(static_cast<uint32_t>(table.procedure_count()) + 1) {
    const size_t count = table.procedure_count();
    auto* at = static_cast<unsigned char*>(
        room(workspace, count * kBytesPerProcedure));
    rank_ = reinterpret_cast<uint32_t*>(at);
    next_call_ = reinterpret_cast<CallId*>(at + count * sizeof(uint32_t));
    frames_ = reinterpret_cast<Frame*>(at + count * 2 * sizeof(uint32_t));
    waiting_ = reinterpret_cast<ProcedureId*>(
        at + count * (2 * sizeof(uint32_t) + sizeof(Frame)));
    if (count > 0) std::memset(rank_, 0, count * sizeof(uint32_t));
    // The walk visits procedures in no useful order; a dense copy of their
    // lists' heads keeps it out of the larger records.
    for (ProcedureId p = 0; p < count; ++p) {
      next_call_[p] = table.procedure(p).calls;
    }
  }

  void walk_from(ProcedureId start) {
    if (rank_[start] != UNVISITED) return;
    enter(start);
    while (frame_count_ > 0) {
      const Frame frame = frames_[frame_count_ - 1];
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
        --frame_count_;
        finish(from, rank_[from] == frame.entry);
        if (frame_count_ > 0) {
          lower(frames_[frame_count_ - 1].procedure, rank_[from]);
        }
      }
    }
  }

 private:
  static constexpr uint32_t UNVISITED = 0;

  // The calls of a procedure lie close together, its callees anywhere: ask
  // for the callees' numbers while the walk is still busy elsewhere.
  void enter(ProcedureId p) {
    rank_[p] = ++entered_;
    frames_[frame_count_++] = {p, entered_};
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
      waiting_[waiting_count_++] = p;
      return;
    }
    --next_component_;
    const uint32_t entry = rank_[p];
    const bool alone =
        waiting_count_ == 0 || rank_[waiting_[waiting_count_ - 1]] < entry;
    while (waiting_count_ > 0 && rank_[waiting_[waiting_count_ - 1]] >= entry) {
      const ProcedureId member = waiting_[--waiting_count_];
      rank_[member] = next_component_;
      table_.procedure(member).flags |= RECURSIVE;
      --entered_;
    }
    rank_[p] = next_component_;
    if (!alone) table_.procedure(p).flags |= RECURSIVE;
    --entered_;
  }

  ProcedureTable& table_;
  uint32_t* rank_;
  CallId* next_call_;  // the next call to follow
  Frame* frames_;      // the path
  ProcedureId* waiting_;
  size_t frame_count_ = 0;
  size_t waiting_count_ = 0;
  uint32_t entered_ = 0;
  uint32_t next_component_;
};

}  // namespace

void mark_all(ProcedureTable& table) {
  PageBlock workspace;
  mark_all(table, workspace);
}

void mark_all(ProcedureTable& table, PageBlock& workspace) {
  ComponentFinder finder(table, workspace);
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  for (ProcedureId p = 0; p < count; ++p) finder.walk_from(p);
}

// Table order is chain by chain, ascending, and within a chain newest first;
// records are numbered in creation order, so that is ascending chain and
// descending number. Sorting the marked procedures by that key gives the
// order of the chain walk without visiting every record in chain order.
void write_report(const ProcedureTable& table, ReportStream& report) {
  PageBlock workspace;
  write_report(table, report, workspace);
}

void write_report(const ProcedureTable& table, ReportStream& report,
                  PageBlock& workspace) {
  // Count the marked procedures of each chain, then place their names: going
  // down the numbers puts the newest of a chain first.
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  std::vector<uint32_t> chain_start(TABLE_SIZE + 1, 0);
  for (ProcedureId p = 0; p < count; ++p) {
    const Procedure& procedure = table.procedure(p);
    if (procedure.flags & RECURSIVE) ++chain_start[procedure.chain + 1];
  }
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    chain_start[chain + 1] += chain_start[chain];
  }
  const size_t lines = chain_start[TABLE_SIZE];
  auto** in_table_order =
      static_cast<const char**>(room(workspace, lines * sizeof(const char*)));
  for (ProcedureId p = count; p-- > 0;) {
    const Procedure& procedure = table.procedure(p);
    if (procedure.flags & RECURSIVE) {
      in_table_order[chain_start[procedure.chain]++] = table.name(p);
    }
  }

  // In table order the names lie anywhere: fetch each some lines ahead.
  constexpr size_t kNameAhead = 8;
  for (size_t i = 0; i < lines; ++i) {
    if (i + kNameAhead < lines) {
      __builtin_prefetch(in_table_order[i + kNameAhead]);
    }
    report.write_line(in_table_order[i]);
  }
}

}  // namespace recur
