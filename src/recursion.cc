#include "recursion.h"

#include <memory>
#include <vector>

namespace recur {

namespace {

// A procedure being walked and the next of its calls to follow.
struct Frame {
  ProcedureId procedure;
  CallId next_call;
};

constexpr uint32_t UNVISITED = 0;

class ComponentFinder {
 public:
  explicit ComponentFinder(ProcedureTable& table)
      : table_(table),
        order_(new uint32_t[table.procedure_count()]()),
        low_(new uint32_t[table.procedure_count()]) {}

  void walk_from(ProcedureId root) {
    if (order_[root] != UNVISITED) return;
    enter(root);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const ProcedureId from = frame.procedure;
      if (frame.next_call != NO_CALL) {
        const CallEdge& call = table_.call(frame.next_call);
        frame.next_call = call.next;
        follow(from, call.callee);  // may grow frames_: frame is stale now
      } else {
        frames_.pop_back();
        if (low_[from] == order_[from]) close_component(from);
        if (!frames_.empty()) {
          const ProcedureId parent = frames_.back().procedure;
          if (low_[from] < low_[parent]) low_[parent] = low_[from];
        }
      }
    }
  }

 private:
  void enter(ProcedureId p) {
    order_[p] = low_[p] = ++visited_;
    table_.procedure(p).flags |= ON_PATH;
    component_stack_.push_back(p);
    frames_.push_back({p, table_.procedure(p).calls});
  }

  void follow(ProcedureId from, ProcedureId to) {
    if (to == from) table_.procedure(from).flags |= RECURSIVE;
    if (order_[to] == UNVISITED) {
      enter(to);
    } else if ((table_.procedure(to).flags & ON_PATH) != 0) {
      if (order_[to] < low_[from]) low_[from] = order_[to];
    }
  }

  // root is the first-entered member of a component: pop the component.
  void close_component(ProcedureId root) {
    const bool alone = component_stack_.back() == root;
    ProcedureId member;
    do {
      member = component_stack_.back();
      component_stack_.pop_back();
      uint32_t& flags = table_.procedure(member).flags;
      flags &= ~ON_PATH;
      if (!alone) flags |= RECURSIVE;
    } while (member != root);
  }

  ProcedureTable& table_;
  std::unique_ptr<uint32_t[]> order_;  // entry number, UNVISITED before
  std::unique_ptr<uint32_t[]> low_;    // lowest entry number reached
  uint32_t visited_ = 0;
  std::vector<Frame> frames_;
  std::vector<ProcedureId> component_stack_;
};

}  // namespace

void mark_all(ProcedureTable& table) {
  ComponentFinder finder(table);
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  for (ProcedureId p = 0; p < count; ++p) finder.walk_from(p);
}

void write_report(const ProcedureTable& table, ReportStream& report) {
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    for (ProcedureId p = table.chain_head(chain); p != NO_PROCEDURE;
         p = table.procedure(p).next) {
      const Procedure& procedure = table.procedure(p);
      if ((procedure.flags & RECURSIVE) != 0) report.write_line(procedure.name);
    }
  }
}

}  // namespace recur
