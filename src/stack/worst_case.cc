/*
 * Bounds the stack that each entry point can need. The StackAnalysis constructor does the shared
 * work once: it groups mutually recursive functions into components, orders these callers first,
 * and walks that order backwards to give each component its worst cost, its worst call out and
 * whether anything unknown lies beneath. analyse_all then looks up the cost, follows the worst
 * calls for the path and collects the unknown items. read_assumptions comes before the
 * constructor, as it fills in the frames, pointer targets and depths that the sums use.
 */
#include "stack/worst_case.h"

#include <algorithm>
#include <cctype>

#include "cycles/cycle_output.h"
#include "input_error.h"
#include "page_block.h"
#include "procedure_table.h"
#include "recursion.h"
#include "text_file.h"

namespace recur {

namespace {

// The words are views into the line and own nothing. Runs of blanks give no empty words, so a
// caller may read the first character of any word.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < line.size();) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Sums that cannot wrap: a bound past 2^64 bytes is no bound anyone has.
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The division finds an overflow before it happens: for 2^63 times 2, UINT64_MAX / 2 is 2^63 - 1,
// which is less than a, so the result is UINT64_MAX. A zero b is tested first to avoid dividing by
// it.
uint64_t times(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

// Looks names up in the graph, so the graph has to be finished by then. A repeated 'frame' line
// replaces the earlier one, 'calls' lines add up, and of several depths the smallest holds. When a
// line throws, what the lines before it set stays in assumptions.
void read_assumptions(std::string_view text, const StackGraph& graph, Assumptions& assumptions) {
  size_t number = 0;  // the line read
  std::string name;
  // Captures number by reference, so an error names the line being read and not the one current
  // when the lambda was made.
  auto function = [&](std::string_view word) {
    if (!unescape_shown(word, name)) {
      throw InputError(number, "a name with an escape that is not \\xHH or \\\\");
    }
    const uint32_t f = graph.function(name);
    if (f == StackGraph::NO_FUNCTION) throw InputError(number, "no function " + name + " in the call graph");
    return f;
  };
  for_each_line(text, [&](std::string_view line, size_t line_number) {
    number = line_number;
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0][0] == '#') return;
    uint64_t value = 0;
    if (words[0] == "frame") {
      if (words.size() != 3 || !decimal(words[2], value)) {
        throw InputError(number, "expected 'frame NAME BYTES'");
      }
      assumptions.frames[function(words[1])] = value;
    } else if (words[0] == "calls") {
      if (words.size() < 3) throw InputError(number, "expected 'calls SITE NAME...'");
      // Every call through a pointer at that site (GCC gives one in each
      // copy of an inlined function).
      std::vector<uint32_t> sites;
      // Each pointer call has a site id of its own even where the text is equal, so the texts are
      // compared and all matching ids kept.
      for (const StackGraph::IndirectCall& call : graph.indirect_calls()) {
        if (graph.site(call.site) == words[1]) sites.push_back(call.site);
      }
      if (sites.empty()) {
        throw InputError(number, "no call through a pointer at " + std::string(words[1]));
      }
      // All names are resolved before any target is stored, so a line with an unknown name adds
      // nothing.
      std::vector<uint32_t> callees;
      for (size_t i = 2; i < words.size(); ++i) callees.push_back(function(words[i]));
      for (const uint32_t site : sites) {
        std::vector<uint32_t>& targets = assumptions.targets[site];
        targets.insert(targets.end(), callees.begin(), callees.end());
      }
    } else if (words[0] == "depth") {
      if (words.size() != 3 || !decimal(words[2], value) || value == 0) {
        throw InputError(number, "expected 'depth NAME D', D at least 1");
      }
      const uint32_t f = function(words[1]);
      uint64_t& depth = assumptions.depths[f];
      // A new map entry starts at 0, which here means not yet set; this is why a depth of 0 is
      // refused above. Lines with 8 and then 5 leave 5.
      depth = depth == 0 ? value : std::min(depth, value);
    } else {
      throw InputError(number, "expected 'frame', 'calls' or 'depth'");
    }
  });
}

// The steps build on one another: frames and calls first, then components, then their order, then
// the costs. The calls have to include those resolved by assumptions before the components are
// formed, since such a call can close a cycle.
StackAnalysis::StackAnalysis(const StackGraph& graph, const Assumptions& assumptions,
                             WorkerPool& pool)
    : graph_(graph), assumptions_(assumptions) {
  const size_t n = graph.function_count();
  frame_.resize(n);
  for (uint32_t f = 0; f < n; ++f) {
    const auto assumed = assumptions.frames.find(f);
    // An assumed frame wins even when it is 0. Without one, a function whose frame is unknown
    // counts as the graph's default of 0 bytes.
    frame_[f] = assumed != assumptions.frames.end() ? assumed->second : graph.frame(f).bytes;
  }
  // The calls by caller, with the calls through pointers that assumptions
  // resolve; the others are noted by their caller.
  std::vector<StackGraph::Call> all = graph.calls();
  unresolved_.resize(n);
  for (const StackGraph::IndirectCall& call : graph.indirect_calls()) {
    const auto targets = assumptions.targets.find(call.site);
    if (targets == assumptions.targets.end()) {
      unresolved_[call.from].push_back(call.site);
      continue;
    }
    for (const uint32_t to : targets->second) all.push_back({call.from, to, call.site});
  }
  // Counts each caller's calls one place further on, then adds up, so that the calls of f lie from
  // call_start_[f] up to call_start_[f + 1]. Three functions with 2, 0 and 1 calls give 0, 2, 2,
  // 3.
  call_start_.assign(n + 1, 0);
  for (const StackGraph::Call& call : all) ++call_start_[call.from + 1];
  for (size_t f = 0; f < n; ++f) call_start_[f + 1] += call_start_[f];
  calls_.resize(all.size());
  {
    // A moving copy of the starts, so call_start_ itself stays intact while the calls are put in
    // place. Calls of one caller keep their order.
    std::vector<uint32_t> at(call_start_.begin(), call_start_.end() - 1);
    for (const StackGraph::Call& call : all) calls_[at[call.from]++] = call;
  }
  // The knots, by the library's marking, on a table of the functions by
  // number: its ids are the functions' own.
  ProcedureTable table;
  for (uint32_t f = 0; f < n; ++f) table.find_procedure(std::to_string(f));
  for (const StackGraph::Call& call : calls_) table.add_call(call.from, call.to);
  table.finish(false, &pool);
  PageArray<ProcedureId> least;
  least.resize(n);
  mark_all(table, pool, least.data());
  // Dense component numbers, and each component's members.
  component_.assign(n, UINT32_MAX);
  std::vector<uint32_t> dense(n, UINT32_MAX);
  for (uint32_t f = 0; f < n; ++f) {
    // Functions with the same value in least form one component, numbered by first appearance:
    // values 0, 1, 0 give components 0, 1, 0.
    uint32_t& c = dense[least.data()[f]];
    if (c == UINT32_MAX) {
      c = static_cast<uint32_t>(members_.size());
      members_.emplace_back();
    }
    component_[f] = c;
    members_[c].push_back(f);
  }
  const size_t count = members_.size();
  knot_index_.assign(count, SIZE_MAX);
  depth_.assign(count, 0);
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t first = members_[c][0];
    // A component of one function is a knot only if the table flags it as recursive; otherwise it
    // is a plain function.
    const bool knot = members_[c].size() > 1 || (table.procedure(first).flags & RECURSIVE) != 0;
    if (!knot) continue;
    knot_index_[c] = knots_.size();
    // A copy sorted by name for display. members_ keeps the order of function numbers.
    std::vector<uint32_t> sorted = members_[c];
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return graph.name(a) < graph.name(b); });
    knots_.push_back(std::move(sorted));
    for (const uint32_t f : members_[c]) {
      const auto depth = assumptions.depths.find(f);
      if (depth != assumptions.depths.end()) {
        // A depth given for any member holds for the whole knot, and the smallest one wins. 0
        // stays as the sign that none was given.
        depth_[c] = depth_[c] == 0 ? depth->second : std::min(depth_[c], depth->second);
      }
    }
  }
  // Components callees first: Kahn's order on the calls between them,
  // taken backwards.
  std::vector<uint32_t> callers_left(count, 0);
  for (const StackGraph::Call& call : calls_) {
    if (component_[call.from] != component_[call.to]) ++callers_left[component_[call.to]];
  }
  std::vector<uint32_t>& order = order_;
  order.reserve(count);
  for (uint32_t c = 0; c < count; ++c) {
    if (callers_left[c] == 0) order.push_back(c);
  }
  // The vector grows while it is read, so the loop goes by index. Calls between components form no
  // cycle, so every component ends up in it.
  for (size_t i = 0; i < order.size(); ++i) {
    for (const uint32_t f : members_[order[i]]) {
      for (uint32_t k = call_start_[f]; k < call_start_[f + 1]; ++k) {
        const uint32_t to = component_[calls_[k].to];
        if (to != order[i] && --callers_left[to] == 0) order.push_back(to);
      }
    }
  }
  cost_.assign(count, 0);
  unbounded_.assign(count, false);
  reaches_unknown_.assign(count, false);
  next_call_.assign(count, UINT32_MAX);
  // Going backwards, the costs of all callees outside c are final before c needs them.
  for (size_t i = order.size(); i-- > 0;) {
    const uint32_t c = order[i];
    uint64_t own = 0;
    // A knot is charged its largest frame for each level of its depth, since the mix of members on
    // the stack is not known: frames of 32 and 48 with depth 10 give 480.
    for (const uint32_t f : members_[c]) own = std::max(own, frame_[f]);
    const bool knot = knot_index_[c] != SIZE_MAX;
    if (knot && depth_[c] > 0) own = times(own, depth_[c]);
    if (knot && depth_[c] == 0) unbounded_[c] = true;
    // The worst call out: one to an unbounded knot before any other.
    uint64_t best = 0;
    bool best_unbounded = false;
    for (const uint32_t f : members_[c]) {
      for (uint32_t k = call_start_[f]; k < call_start_[f + 1]; ++k) {
        const uint32_t to = component_[calls_[k].to];
        if (to == c) continue;
        // The first call out is taken whatever it costs, so next_call_ is set even when all
        // callees cost 0. With callees at 100, 900, an unbounded 50 and 1000, the choice moves to
        // 900, then to the unbounded one, and stays there. Ties keep the earlier call.
        const bool better = next_call_[c] == UINT32_MAX ||
                            (unbounded_[to] && !best_unbounded) ||
                            (unbounded_[to] == best_unbounded && cost_[to] > best);
        if (better) {
          best = cost_[to];
          best_unbounded = unbounded_[to];
          next_call_[c] = k;
        }
      }
    }
    // A function with a frame of 64 whose worst callee costs 480 gets 544. For an unbounded
    // component this is a partial sum, and unbounded_ has to be read with it.
    cost_[c] = add(own, best);
    unbounded_[c] = unbounded_[c] || best_unbounded;
    // Whether a walk for what is unknown need go through c at all.
    bool unknown = unbounded_[c];
    for (const uint32_t f : members_[c]) {
      const Frame::Kind kind = graph.frame(f).kind;
      const bool assumed = assumptions.frames.count(f) > 0;
      unknown = unknown || !unresolved_[f].empty() ||
                (!assumed && (kind == Frame::NONE || kind == Frame::DYNAMIC));
      // A call within c reads its own flag, which is still false and so changes nothing. The flag
      // can be stored only after this loop.
      for (uint32_t k = call_start_[f]; k < call_start_[f + 1] && !unknown; ++k) {
        unknown = reaches_unknown_[component_[calls_[k].to]];
      }
    }
    reaches_unknown_[c] = unknown;
  }
}

// SIZE_MAX for a function that is in no knot.
size_t StackAnalysis::knot_of(uint32_t f) const { return knot_index_[component_[f]]; }

// Calls within a component are ignored, so a function that only calls itself still counts as an
// entry, and a knot that nothing outside calls gives each of its defined members.
std::vector<uint32_t> StackAnalysis::default_entries() const {
  std::vector<bool> called_from_outside(graph_.function_count(), false);
  for (const StackGraph::Call& call : calls_) {
    if (component_[call.from] != component_[call.to]) called_from_outside[call.to] = true;
  }
  std::vector<uint32_t> entries;
  for (uint32_t f = 0; f < graph_.function_count(); ++f) {
    if (graph_.defined(f) && !called_from_outside[f]) entries.push_back(f);
  }
  return entries;
}

// Costs a full pass over the components for a single entry; several entries are better given to
// analyse_all together.
EntryPoint StackAnalysis::analyse(uint32_t entry) const { return analyse_all({entry})[0]; }

// Follows the chosen call of each component. It ends because such a call leaves its component and
// components form no cycle. For a bounded entry the frames of the steps add up to its bytes,
// unless a sum was capped.
void StackAnalysis::worst_path(EntryPoint& result) const {
  for (uint32_t f = result.function;;) {
    const uint32_t c = component_[f];
    const size_t knot = knot_index_[c];
    const uint32_t call = next_call_[c];
    const uint32_t site = call == UINT32_MAX ? StackGraph::NO_SITE : calls_[call].site;
    if (knot != SIZE_MAX) {
      uint64_t largest = 0;
      for (const uint32_t m : members_[c]) largest = std::max(largest, frame_[m]);
      // One step stands for the whole knot, under its first member by name, with the same charge
      // as in the constructor: largest frame times depth, or the largest frame once where no depth
      // is known.
      result.path.push_back(
          {knots_[knot][0], depth_[c] > 0 ? times(largest, depth_[c]) : largest, site, knot});
      if (depth_[c] == 0) break;  // no finite path goes on through it
    } else {
      result.path.push_back({f, frame_[f], site});
    }
    if (call == UINT32_MAX) break;
    f = calls_[call].to;
  }
}

// Appends to items without clearing them. An assumed frame silences both frame kinds, and a depth
// silences the recursion, which is listed once for the knot and not for each member. A bounded
// dynamic frame is not unknown.
void StackAnalysis::unknown_in(uint32_t c, std::vector<Unknown>& items) const {
  if (knot_index_[c] != SIZE_MAX && depth_[c] == 0) {
    items.push_back({Unknown::RECURSION, knots_[knot_index_[c]][0], StackGraph::NO_SITE,
                     knot_index_[c]});
  }
  for (const uint32_t f : members_[c]) {
    const bool assumed = assumptions_.frames.count(f) > 0;
    const Frame& frame = graph_.frame(f);
    if (!assumed && frame.kind == Frame::DYNAMIC) items.push_back({Unknown::DYNAMIC, f});
    if (!assumed && frame.kind == Frame::NONE) items.push_back({Unknown::EXTERNAL, f});
    for (const uint32_t site : unresolved_[f]) items.push_back({Unknown::INDIRECT, f, site});
  }
}

// The results keep the order of entries, and an entry given twice gets two equal results.
std::vector<EntryPoint> StackAnalysis::analyse_all(const std::vector<uint32_t>& entries) const {
  std::vector<EntryPoint> results(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryPoint& result = results[i];
    result.function = entries[i];
    result.bytes = cost_[component_[entries[i]]];
    result.bounded = !unbounded_[component_[entries[i]]];
    worst_path(result);
  }
  // What is unknown beneath each entry point, once each: the entry points
  // 64 at a time, each a bit that runs down the components callers first,
  // so that a batch costs one pass over what reaches something unknown.
  std::vector<uint64_t> reached(members_.size());
  std::vector<Unknown> items;
  for (size_t first = 0; first < entries.size(); first += 64) {
    const size_t last = std::min(entries.size(), first + 64);
    std::fill(reached.begin(), reached.end(), 0);
    // Entry 70 falls in the batch that starts at 64 and gets bit 6. Entries in the same component
    // share the word, each with its own bit.
    for (size_t i = first; i < last; ++i) reached[component_[entries[i]]] |= uint64_t{1} << (i - first);
    // Callers come first in order_, so by the time c is reached its word holds the bits of every
    // entry in the batch that leads to it, and its items are added once for each.
    for (const uint32_t c : order_) {
      const uint64_t bits = reached[c];
      // The flag covers everything beneath c as well, so the bits need not be passed on from here.
      if (bits == 0 || !reaches_unknown_[c]) continue;
      items.clear();
      unknown_in(c, items);
      // Clears the lowest set bit each round: bits 101 give results first + 0 and first + 2. The
      // loop ends before __builtin_ctzll could be given 0, for which it is undefined.
      for (uint64_t rest = bits; rest != 0; rest &= rest - 1) {
        std::vector<Unknown>& unknown = results[first + static_cast<size_t>(__builtin_ctzll(rest))].unknown;
        unknown.insert(unknown.end(), items.begin(), items.end());
      }
      for (const uint32_t f : members_[c]) {
        for (uint32_t k = call_start_[f]; k < call_start_[f + 1]; ++k) {
          reached[component_[calls_[k].to]] |= bits;
        }
      }
    }
  }
  for (EntryPoint& result : results) {
    // This comes before complete is set, so with such input no entry counts as complete.
    if (!graph_.pointers_visible()) result.unknown.push_back({Unknown::INVISIBLE});
    std::sort(result.unknown.begin(), result.unknown.end(),
              [&](const Unknown& a, const Unknown& b) {
                if (a.kind != b.kind) return a.kind < b.kind;
                if (a.function != b.function) {
                  // NO_FUNCTION has no name to look up, so it is compared by number and, as the
                  // largest value, comes last. Other functions compare by name, which keeps the
                  // order independent of their numbering.
                  if (a.function == StackGraph::NO_FUNCTION || b.function == StackGraph::NO_FUNCTION) {
                    return a.function < b.function;
                  }
                  return graph_.name(a.function) < graph_.name(b.function);
                }
                return graph_.site(a.site) < graph_.site(b.site);
              });
    // An unbounded entry has at least its recursion in the list, so it is never complete.
    result.complete = result.unknown.empty();
  }
  return results;
}

}  // namespace recur
