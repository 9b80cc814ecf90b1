// The worst-case stack of a program's entry points: along every call path
// from an entry point, the sum of the frames, and the largest of these
// sums, with its path; a bound only where nothing unknown can be reached,
// and otherwise each unknown thing that can, once:
//
//   recursion  a knot of the call graph with no depth bound: no finite
//              answer;
//   overflow   a sum past 64 bits: no bound either;
//   dynamic    a frame that grows at run time (dynamic, not bounded):
//              counted for its known part;
//   external   a function with no frame information: counted as 0;
//   assembly   a function whose code the compiler did not write (a naked
//              one, one that calls from assembly): counted as 0;
//   indirect   a call through a pointer, at its site: counted as 0;
//   invisible  the inputs show no calls through pointers at all.
//
// What the frames leave out is added as the target has it: the red zone
// once a path (x86-64: a leaf may use 128 bytes below the stack pointer),
// the return address to each frame that lacks it (clang's .su).
//
// Assumptions supply what the compiler cannot know, a line each ('#'
// comments), names and sites with recur-import's escapes:
//   frame NAME BYTES       the whole frame of NAME;
//   calls SITE NAME...     what the call through a pointer at SITE
//                          (FILE:LINE or FILE:LINE:COL) may call, none
//                          where no name follows;
//   calls FUNCTION NAME... the same for every such call in FUNCTION;
//   depth NAME D           at most D frames of NAME's knot on the stack at
//                          once: the heaviest walk of D frames through the
//                          knot from where the path enters it, then the
//                          worst call out of the walk's last function;
//   never CALLER CALLEE    a call that no stack bounded here makes;
//   entry NAME BYTES       bytes on NAME's stack before its code runs.
//
// The knots come from the library's marking; the worst cases from one
// pass over the knots callees first, so the work is linear in the graph
// (a depth walk costs D times its knot's calls).
#ifndef RECUR_STACK_WORST_CASE_H_
#define RECUR_STACK_WORST_CASE_H_

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stack/stack_graph.h"
#include "worker_pool.h"

namespace recur {

struct Assumptions {
  std::unordered_map<uint32_t, uint64_t> frames;               // function -> bytes
  std::unordered_map<uint32_t, std::vector<uint32_t>> targets;  // site -> functions
  std::unordered_map<uint32_t, uint64_t> depths;               // function -> D
  std::set<std::pair<uint32_t, uint32_t>> never;               // caller, callee
  std::unordered_map<uint32_t, uint64_t> entry_bytes;          // function -> bytes
  // What the target adds to what the frames give.
  uint64_t red_zone = 0;        // once a path
  uint64_t return_address = 0;  // to each frame without one
  bool zero_frame_is_naked = false;  // GCC gives every frame on x86-64 8 bytes at least
};

// Reads an assumptions file into assumptions; throws InputError with the
// line for one malformed. Names are found by names.h's rules. A line that
// names a function or site that this graph lacks, or a name of several
// functions where one is wanted, is left out with a warning, so that one
// file serves every build; a callee of a calls line that the graph lacks
// is added to it as a function with no frame information, never dropped,
// and a name of several callees is each of them.
struct LineWarning {
  size_t line;
  std::string what;
};
void read_assumptions(std::string_view text, StackGraph& graph, Assumptions& assumptions,
                      std::vector<LineWarning>* warnings = nullptr);

struct Unknown {
  // In the order they are listed; NEVER is no unknown, but what was assumed.
  enum Kind { RECURSION, OVERFLOW, DYNAMIC, EXTERNAL, ASSEMBLY, INDIRECT, INVISIBLE, NEVER };
  Kind kind;
  uint32_t function = StackGraph::NO_FUNCTION;  // the knot's least member, for RECURSION
  uint32_t site = StackGraph::NO_SITE;
  size_t knot = SIZE_MAX;                      // for RECURSION
  uint32_t callee = StackGraph::NO_FUNCTION;  // for NEVER
};

struct PathStep {
  uint32_t function;  // a knot's least member, for a knot bounded by depth
  uint64_t frame;     // a bounded knot's: its walk
  uint32_t site;      // of the call to the next step
  size_t knot = SIZE_MAX;  // where the step is a knot
  bool object = false;     // the call to the next step is seen in the object code only
};

struct EntryPoint {
  enum Found { DEFAULT, NAMED, REGISTERED };
  uint32_t function;
  Found found = NAMED;
  uint64_t bytes = 0;     // the worst case, or the part of it that is known
  uint64_t red_zone = 0;  // of bytes
  uint64_t on_entry = 0;  // of bytes: assumed on the stack before the code runs
  bool bounded = true;    // no knot without a depth bound is reachable, no sum overflows
  bool complete = true;   // nothing unknown is reachable
  std::vector<PathStep> path;
  std::vector<Unknown> unknown;
  std::vector<Unknown> assumed_never;  // the never lines beneath it
};

class StackAnalysis {
 public:
  StackAnalysis(const StackGraph& graph, const Assumptions& assumptions, WorkerPool& pool);

  // Every function with a frame that no function outside its knot calls.
  std::vector<uint32_t> default_entries() const;
  // main where it is defined, and every function whose address the object
  // code takes and that no call reaches.
  std::vector<uint32_t> registered_entries() const;
  EntryPoint analyse(uint32_t entry) const;
  // The same for each of entries, in their order.
  std::vector<EntryPoint> analyse_all(const std::vector<uint32_t>& entries) const;

  // A knot's members, in name order; the knot of a function, or SIZE_MAX.
  const std::vector<uint32_t>& knot_members(size_t knot) const { return knots_[knot]; }
  size_t knot_count() const { return knots_.size(); }
  size_t knot_of(uint32_t f) const;
  // The frame as counted: assumed, known (with what the target adds), or 0.
  uint64_t frame_bytes(uint32_t f) const { return frame_[f]; }
  // The worst case from f on (from where f enters its knot, for a member).
  uint64_t worst_from(uint32_t f) const { return cost_[f]; }
  // The calls of f, those that assumptions resolve included, those they
  // rule out left out.
  std::span<const StackGraph::Call> calls_of(uint32_t f) const {
    return std::span<const StackGraph::Call>(calls_).subspan(call_start_[f],
                                                             call_start_[f + 1] - call_start_[f]);
  }
  const StackGraph& graph() const { return graph_; }
  // What the assumptions say that cannot apply (a depth outside a knot).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  const StackGraph& graph_;
  const Assumptions& assumptions_;
  std::vector<uint64_t> frame_;              // by function
  std::vector<bool> frame_unknown_;          // by function: external, dynamic or assembly
  std::vector<StackGraph::Call> calls_;      // by caller, in order
  std::vector<uint32_t> call_start_;         // by function, and one more
  std::vector<uint32_t> component_;          // by function: a dense component
  std::vector<std::vector<uint32_t>> members_;  // by component
  std::vector<size_t> knot_index_;           // by component: in knots_, or SIZE_MAX
  std::vector<std::vector<uint32_t>> knots_;
  std::vector<uint64_t> cost_;               // by function
  std::vector<bool> unbounded_;              // by component
  std::vector<uint32_t> next_call_;          // by function: the worst call out, in calls_
  std::vector<uint64_t> depth_;              // by component: 0 for none
  std::vector<bool> reaches_unknown_;        // by component: itself or beneath it
  std::vector<std::vector<uint32_t>> unresolved_;  // by function: its indirect sites
  std::vector<std::vector<uint32_t>> never_;       // by function: callees ruled out
  std::vector<uint32_t> order_;              // the components, callers first
  // A knot bounded by depth: each step's choice (the member walked to, or
  // UINT32_MAX to leave), by steps left and member; empty where the walk
  // was too large to keep, and D times the largest frame stands instead.
  struct Walk {
    uint64_t depth = 0;
    std::vector<uint32_t> members;  // the knot's, in component order
    std::vector<uint32_t> choice;   // (steps left - 1) * members + member
  };
  std::unordered_map<uint32_t, Walk> walks_;  // by component
  std::vector<uint32_t> member_index_;        // by function: its place in its knot's walk
  std::vector<uint64_t> exit_;                // cost_of_component's: by member, its worst call out
  std::vector<std::string> warnings_;

  void cost_of_component(uint32_t c);
  std::vector<bool> called_from_outside() const;  // by function: by a call from another knot
  void worst_path(EntryPoint& result) const;
  void unknown_in(uint32_t component, std::vector<Unknown>& items) const;
};

}  // namespace recur

#endif  // RECUR_STACK_WORST_CASE_H_
