// The worst-case stack of a program's entry points: along every call path
// from an entry point, the sum of the frames, and the largest of these
// sums, with its path; a bound only where nothing unknown can be reached,
// and otherwise each unknown thing that can, once:
//
//   recursion  a knot of the call graph with no depth bound: no finite
//              answer;
//   dynamic    a frame that grows at run time (dynamic, not bounded):
//              counted for its known part;
//   external   a function with no frame information: counted as 0;
//   indirect   a call through a pointer, at its site: counted as 0;
//   invisible  the inputs show no calls through pointers at all.
//
// Assumptions supply what the compiler cannot know, a line each ('#'
// comments): "frame NAME BYTES", "calls SITE NAME...", "depth NAME D" (at
// most D frames of NAME's knot on the stack at once: the knot then costs D
// times its largest frame, plus the worst of the calls that leave it).
//
// The knots come from the library's marking; the worst cases from one
// pass over the knots callees first, so the work is linear in the graph.
#ifndef RECUR_STACK_WORST_CASE_H_
#define RECUR_STACK_WORST_CASE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stack/stack_graph.h"
#include "worker_pool.h"

namespace recur {

struct Assumptions {
  std::unordered_map<uint32_t, uint64_t> frames;               // function -> bytes
  std::unordered_map<uint32_t, std::vector<uint32_t>> targets;  // site -> functions
  std::unordered_map<uint32_t, uint64_t> depths;               // function -> D
};

// Reads an assumptions file into assumptions; throws InputError with the
// line for one malformed or naming nothing known.
void read_assumptions(std::string_view text, const StackGraph& graph, Assumptions& assumptions);

struct Unknown {
  enum Kind { RECURSION, DYNAMIC, EXTERNAL, INDIRECT, INVISIBLE };
  Kind kind;
  uint32_t function = StackGraph::NO_FUNCTION;  // the knot's least member, for RECURSION
  uint32_t site = StackGraph::NO_SITE;
  size_t knot = SIZE_MAX;  // for RECURSION
};

struct PathStep {
  uint32_t function;  // a knot's least member, for a knot bounded by depth
  uint64_t frame;     // a bounded knot's: its cost
  uint32_t site;      // of the call to the next step
  size_t knot = SIZE_MAX;  // where the step is a knot bounded by depth
};

struct EntryPoint {
  uint32_t function;
  uint64_t bytes = 0;     // the worst case, or the part of it that is known
  bool bounded = true;    // no knot without a depth bound is reachable
  bool complete = true;   // nothing unknown is reachable
  std::vector<PathStep> path;
  std::vector<Unknown> unknown;
};

class StackAnalysis {
 public:
  StackAnalysis(const StackGraph& graph, const Assumptions& assumptions, WorkerPool& pool);

  // Every function with a frame that no function outside its knot calls.
  std::vector<uint32_t> default_entries() const;
  EntryPoint analyse(uint32_t entry) const;
  // The same for each of entries, in their order.
  std::vector<EntryPoint> analyse_all(const std::vector<uint32_t>& entries) const;

  // A knot's members, in name order; the knot of a function, or SIZE_MAX.
  const std::vector<uint32_t>& knot_members(size_t knot) const { return knots_[knot]; }
  size_t knot_of(uint32_t f) const;
  // The frame as counted: assumed, known, or 0.
  uint64_t frame_bytes(uint32_t f) const { return frame_[f]; }
  // The worst case from f on (its knot's, for a member of one).
  uint64_t worst_from(uint32_t f) const { return cost_[component_[f]]; }
  // The calls of f, those that assumptions resolve included.
  std::span<const StackGraph::Call> calls_of(uint32_t f) const {
    return std::span<const StackGraph::Call>(calls_).subspan(call_start_[f],
                                                             call_start_[f + 1] - call_start_[f]);
  }
  const StackGraph& graph() const { return graph_; }

 private:
  const StackGraph& graph_;
  const Assumptions& assumptions_;
  std::vector<uint64_t> frame_;              // by function
  std::vector<StackGraph::Call> calls_;      // by caller, in order
  std::vector<uint32_t> call_start_;         // by function, and one more
  std::vector<uint32_t> component_;          // by function: a dense component
  std::vector<std::vector<uint32_t>> members_;  // by component
  std::vector<size_t> knot_index_;           // by component: in knots_, or SIZE_MAX
  std::vector<std::vector<uint32_t>> knots_;
  std::vector<uint64_t> cost_;               // by component
  std::vector<bool> unbounded_;              // by component
  std::vector<uint32_t> next_call_;          // by component: the worst call out, in calls_
  std::vector<uint64_t> depth_;              // by component: 0 for none
  std::vector<bool> reaches_unknown_;        // by component: itself or beneath it
  std::vector<std::vector<uint32_t>> unresolved_;  // by function: its indirect sites
  std::vector<uint32_t> order_;              // the components, callers first

  void worst_path(EntryPoint& result) const;
  void unknown_in(uint32_t component, std::vector<Unknown>& items) const;
};

}  // namespace recur

#endif  // RECUR_STACK_WORST_CASE_H_
