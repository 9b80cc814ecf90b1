#include "stack/worst_case.h"

#include <algorithm>
#include <cctype>

#include "input_error.h"
#include "names.h"
#include "page_block.h"
#include "procedure_table.h"
#include "recursion.h"
#include "text_file.h"

namespace recur {

namespace {

// Sums that cannot wrap: UINT64_MAX stands for a sum past 64 bits, which
// is no bound.
constexpr uint64_t kOver = UINT64_MAX;
uint64_t add(uint64_t a, uint64_t b) { return a > kOver - b ? kOver : a + b; }
uint64_t times(uint64_t a, uint64_t b) { return b != 0 && a > kOver / b ? kOver : a * b; }

// A site read from the right: FILE, then LINE and COLUMN as numbers;
// parts says how many of the two it has (0: a word that is no site).
struct Place {
  std::string_view file;
  uint64_t line = 0;
  uint64_t column = 0;
  int parts = 0;
};

Place place_of(std::string_view site) {
  Place place{site};
  for (; place.parts < 2; ++place.parts) {
    const size_t colon = place.file.rfind(':');
    uint64_t number = 0;
    if (colon == std::string_view::npos || colon == 0 || !decimal(place.file.substr(colon + 1), number)) break;
    place.column = place.line;
    place.line = number;
    place.file = place.file.substr(0, colon);
  }
  return place;
}

// FILE:LINE or FILE:LINE:COL.
bool is_site(std::string_view word) { return place_of(word).parts > 0; }

// Sites in the order of the source: by file, then line and column as
// numbers (m.c:9:3 before m.c:10:3).
bool site_before(std::string_view a, std::string_view b) {
  const Place pa = place_of(a);
  const Place pb = place_of(b);
  if (pa.file != pb.file) return pa.file < pb.file;
  if (pa.line != pb.line) return pa.line < pb.line;
  if (pa.column != pb.column) return pa.column < pb.column;
  return a < b;
}

// The largest walk the depth rule keeps its steps for: past it, D times
// the knot's largest frame stands in (never less than the walk).
constexpr uint64_t kWalkWork = uint64_t{1} << 26;
constexpr uint64_t kWalkChoices = uint64_t{1} << 24;

}  // namespace

namespace {

// Another compiler's column: the calls through pointers of the same
// file and line nearest to it.
std::vector<uint32_t> nearest_sites(const StackGraph& graph, std::string_view site) {
  const Place wanted = place_of(site);
  if (wanted.parts < 2) return {};
  std::vector<uint32_t> nearest;
  uint64_t best = UINT64_MAX;
  for (const StackGraph::IndirectCall& call : graph.indirect_calls()) {
    const Place place = place_of(graph.site(call.site));
    if (place.parts < 2 || place.file != wanted.file || place.line != wanted.line) continue;
    const uint64_t distance = place.column > wanted.column ? place.column - wanted.column : wanted.column - place.column;
    if (distance < best) nearest.clear();
    if (distance <= best) {
      best = distance;
      nearest.push_back(call.site);
    }
  }
  return nearest;
}

std::string names_of(const StackGraph& graph, const std::vector<uint32_t>& functions) {
  std::vector<std::string> names;
  for (const uint32_t f : functions) names.push_back(shown_name(graph.name(f)));
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

}  // namespace

void read_assumptions(std::string_view text, StackGraph& graph, Assumptions& assumptions,
                      std::vector<LineWarning>* warnings) {
  size_t number = 0;  // the line read
  bool skip = false;  // the line names what this graph lacks
  auto warn = [&](const std::string& what) {
    if (warnings != nullptr) warnings->push_back({number, what});
    skip = true;
  };
  auto unescaped = [&](std::string_view word) {
    std::string name;
    if (!unescape_shown(word, name)) {
      throw InputError(number, "a name with an escape that is not \\xHH or \\\\");
    }
    return name;
  };
  // The one function a name names, or NO_FUNCTION with a warning.
  auto function = [&](std::string_view word) {
    const std::string name = unescaped(word);
    const std::vector<uint32_t> found = graph.functions_named(name);
    if (found.size() == 1) return found[0];
    warn(found.empty() ? "no function " + shown_name(name) + " in this graph"
                       : shown_name(name) + " names several functions:" + names_of(graph, found) +
                             "; the line is left out");
    return StackGraph::NO_FUNCTION;
  };
  for_each_line(text, [&](std::string_view line, size_t line_number) {
    number = line_number;
    skip = false;
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0][0] == '#') return;
    uint64_t value = 0;
    if (words[0] == "frame" || words[0] == "entry") {
      if (words.size() != 3 || !decimal(words[2], value)) {
        throw InputError(number, "expected '" + std::string(words[0]) + " NAME BYTES'");
      }
      const uint32_t f = function(words[1]);
      if (!skip) (words[0] == "frame" ? assumptions.frames : assumptions.entry_bytes)[f] = value;
    } else if (words[0] == "calls") {
      if (words.size() < 2) throw InputError(number, "expected 'calls SITE NAME...' or 'calls FUNCTION NAME...'");
      // Every call through a pointer at that site (GCC gives one in each
      // copy of an inlined function), or in that function.
      std::vector<uint32_t> sites;
      if (is_site(words[1])) {
        const std::string site = unescaped(words[1]);
        for (const StackGraph::IndirectCall& call : graph.indirect_calls()) {
          if (graph.site(call.site) == site) sites.push_back(call.site);
        }
        // Another compiler's column (clang's and GCC's differ by one at
        // some sites): the call of the same file and line nearest to it.
        if (sites.empty()) sites = nearest_sites(graph, site);
        if (sites.empty()) warn("no call through a pointer at " + shown_name(site) + " in this graph");
      } else {
        const uint32_t caller = function(words[1]);
        for (const StackGraph::IndirectCall& call : graph.indirect_calls()) {
          if (!skip && call.from == caller) sites.push_back(call.site);
        }
        if (!skip && sites.empty()) {
          warn("no call through a pointer in " + shown_name(graph.name(caller)) + " in this graph");
        }
      }
      if (skip) return;
      // A callee of two functions' names is both; one that this graph
      // lacks is a function with no frame information, never dropped.
      std::vector<uint32_t> callees;
      for (size_t i = 2; i < words.size(); ++i) {
        const std::string name = unescaped(words[i]);
        std::vector<uint32_t> found = graph.functions_named(name);
        if (found.size() > 1 && warnings != nullptr) {
          warnings->push_back({number, shown_name(name) + " names several functions:" + names_of(graph, found) +
                                           "; each is taken"});
        }
        if (found.empty()) found.push_back(graph.intern(name));
        callees.insert(callees.end(), found.begin(), found.end());
      }
      for (const uint32_t site : sites) {
        std::vector<uint32_t>& targets = assumptions.targets[site];
        targets.insert(targets.end(), callees.begin(), callees.end());
      }
    } else if (words[0] == "depth") {
      if (words.size() != 3 || !decimal(words[2], value) || value == 0) {
        throw InputError(number, "expected 'depth NAME D', D at least 1");
      }
      const uint32_t f = function(words[1]);
      if (skip) return;
      uint64_t& depth = assumptions.depths[f];
      depth = depth == 0 ? value : std::min(depth, value);
    } else if (words[0] == "never") {
      if (words.size() != 3) throw InputError(number, "expected 'never CALLER CALLEE'");
      const uint32_t from = function(words[1]);
      const uint32_t to = skip ? StackGraph::NO_FUNCTION : function(words[2]);
      if (skip) return;
      const bool called =
          std::any_of(graph.calls().begin(), graph.calls().end(),
                      [&](const StackGraph::Call& call) { return call.from == from && call.to == to; }) ||
          std::any_of(graph.indirect_calls().begin(), graph.indirect_calls().end(),
                      [&](const StackGraph::IndirectCall& call) { return call.from == from; });
      if (!called) {
        warn("no call from " + shown_name(graph.name(from)) + " to " + shown_name(graph.name(to)) +
             " in this graph");
        return;
      }
      assumptions.never.insert({from, to});
    } else {
      throw InputError(number, "expected 'frame', 'calls', 'depth', 'never' or 'entry'");
    }
  });
}

StackAnalysis::StackAnalysis(const StackGraph& graph, const Assumptions& assumptions,
                             WorkerPool& pool)
    : graph_(graph), assumptions_(assumptions) {
  const size_t n = graph.function_count();
  frame_.resize(n);
  frame_unknown_.resize(n);
  for (uint32_t f = 0; f < n; ++f) {
    const auto assumed = assumptions.frames.find(f);
    const Frame& frame = graph.frame(f);
    if (assumed != assumptions.frames.end()) {
      frame_[f] = assumed->second;
      continue;
    }
    frame_[f] = frame.kind == Frame::NONE
                    ? 0
                    : add(frame.bytes, frame.without_return_address ? assumptions.return_address : 0);
    const bool naked = assumptions.zero_frame_is_naked && frame.kind == Frame::STATIC &&
                       frame.bytes == 0 && !frame.without_return_address;
    frame_unknown_[f] = frame.kind == Frame::NONE || frame.kind == Frame::DYNAMIC ||
                        graph.assembly(f) || naked;
  }
  // The calls by caller, with the calls through pointers that assumptions
  // resolve, without those they rule out; the others are noted by their
  // caller.
  never_.resize(n);
  for (const auto& [from, to] : assumptions.never) never_[from].push_back(to);
  auto ruled_out = [&](uint32_t from, uint32_t to) {
    return !never_[from].empty() && assumptions.never.count({from, to}) > 0;
  };
  std::vector<StackGraph::Call> all;
  all.reserve(graph.calls().size());
  for (const StackGraph::Call& call : graph.calls()) {
    if (!ruled_out(call.from, call.to)) all.push_back(call);
  }
  unresolved_.resize(n);
  for (const StackGraph::IndirectCall& call : graph.indirect_calls()) {
    const auto targets = assumptions.targets.find(call.site);
    if (targets == assumptions.targets.end()) {
      unresolved_[call.from].push_back(call.site);
      continue;
    }
    for (const uint32_t to : targets->second) {
      if (!ruled_out(call.from, to)) all.push_back({call.from, to, call.site});
    }
  }
  call_start_.assign(n + 1, 0);
  for (const StackGraph::Call& call : all) ++call_start_[call.from + 1];
  for (size_t f = 0; f < n; ++f) call_start_[f + 1] += call_start_[f];
  calls_.resize(all.size());
  {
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
    const bool knot = members_[c].size() > 1 || (table.procedure(first).flags & RECURSIVE) != 0;
    if (!knot) continue;
    knot_index_[c] = knots_.size();
    std::vector<uint32_t> sorted = members_[c];
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return graph.name(a) < graph.name(b); });
    knots_.push_back(std::move(sorted));
  }
  for (const auto& [f, depth] : assumptions.depths) {
    const uint32_t c = component_[f];
    if (knot_index_[c] == SIZE_MAX) {
      warnings_.push_back("depth " + shown_name(graph.name(f)) + ": " + shown_name(graph.name(f)) +
                          " is in no knot, so its depth changes nothing");
      continue;
    }
    depth_[c] = depth_[c] == 0 ? depth : std::min(depth_[c], depth);
  }
  std::sort(warnings_.begin(), warnings_.end());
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
  for (size_t i = 0; i < order.size(); ++i) {
    for (const uint32_t f : members_[order[i]]) {
      for (uint32_t k = call_start_[f]; k < call_start_[f + 1]; ++k) {
        const uint32_t to = component_[calls_[k].to];
        if (to != order[i] && --callers_left[to] == 0) order.push_back(to);
      }
    }
  }
  cost_.assign(n, 0);
  unbounded_.assign(count, false);
  reaches_unknown_.assign(count, false);
  next_call_.assign(n, UINT32_MAX);
  member_index_.assign(n, UINT32_MAX);
  for (size_t i = order.size(); i-- > 0;) {
    const uint32_t c = order[i];
    cost_of_component(c);
    // Whether a walk for what is unknown need go through c at all.
    bool unknown = unbounded_[c];
    for (const uint32_t f : members_[c]) {
      unknown = unknown || frame_unknown_[f] || !unresolved_[f].empty() || !never_[f].empty();
      for (uint32_t k = call_start_[f]; k < call_start_[f + 1] && !unknown; ++k) {
        unknown = reaches_unknown_[component_[calls_[k].to]];
      }
    }
    reaches_unknown_[c] = unknown;
  }
}

// The worst cases of a component's members, its callees' known: a single
// function's frame and its worst call; an unbounded knot's largest frame
// and worst call out of it; a bounded one's heaviest walk.
void StackAnalysis::cost_of_component(uint32_t c) {
  const std::vector<uint32_t>& members = members_[c];
  // Each member's worst call out of the component: one to an unbounded
  // component before any other, ties to the first.
  bool any_unbounded = false;
  uint64_t best_exit = 0;
  uint32_t best_exit_call = UINT32_MAX;
  bool best_unbounded = false;
  // Each member's worst call out, kept across components: most are one
  // function, and a vector each would be an allocation each.
  std::vector<uint64_t>& exit = exit_;
  exit.assign(members.size(), 0);
  size_t inner_calls = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const uint32_t f = members[i];
    bool f_unbounded = false;
    for (uint32_t k = call_start_[f]; k < call_start_[f + 1]; ++k) {
      const uint32_t to = calls_[k].to;
      const uint32_t tc = component_[to];
      if (tc == c) {
        ++inner_calls;
        continue;
      }
      const bool better = next_call_[f] == UINT32_MAX || (unbounded_[tc] && !f_unbounded) ||
                          (unbounded_[tc] == f_unbounded && cost_[to] > exit[i]);
      if (better) {
        exit[i] = cost_[to];
        f_unbounded = unbounded_[tc];
        next_call_[f] = k;
      }
    }
    any_unbounded = any_unbounded || f_unbounded;
    const bool better = next_call_[f] != UINT32_MAX &&
                        (best_exit_call == UINT32_MAX || (f_unbounded && !best_unbounded) ||
                         (f_unbounded == best_unbounded && exit[i] > best_exit));
    if (better) {
      best_exit = exit[i];
      best_exit_call = next_call_[f];
      best_unbounded = f_unbounded;
    }
  }
  const bool knot = knot_index_[c] != SIZE_MAX;
  if (!knot) {
    const uint32_t f = members[0];
    cost_[f] = add(frame_[f], exit[0]);
    unbounded_[c] = any_unbounded || cost_[f] == kOver;
    return;
  }
  uint64_t largest = 0;
  for (const uint32_t f : members) largest = std::max(largest, frame_[f]);
  const uint64_t depth = depth_[c];
  const uint64_t work = times(depth, inner_calls + members.size());
  if (depth == 0 || work > kWalkWork || times(depth, members.size()) > kWalkChoices) {
    // No bound, or too long a walk to keep: D times the largest frame,
    // then the worst call out of any member.
    const uint64_t cost = add(depth == 0 ? largest : times(largest, depth), best_exit);
    for (const uint32_t f : members) {
      cost_[f] = cost;
      next_call_[f] = best_exit_call;
    }
    unbounded_[c] = depth == 0 || any_unbounded || cost == kOver;
    return;
  }
  // The heaviest walk of at most D frames: best[v] after j steps is the
  // most that v's frame and at most j - 1 more frames of the knot, then a
  // call out, can take.
  Walk walk;
  walk.depth = depth;
  walk.members = members;
  for (size_t i = 0; i < members.size(); ++i) member_index_[members[i]] = static_cast<uint32_t>(i);
  std::vector<uint64_t> best(members.size());
  std::vector<uint64_t> next(members.size());
  for (size_t i = 0; i < members.size(); ++i) best[i] = add(frame_[members[i]], exit[i]);
  walk.choice.assign(members.size(), UINT32_MAX);
  for (uint64_t step = 2; step <= depth; ++step) {
    bool changed = false;
    const size_t row = walk.choice.size();
    walk.choice.resize(row + members.size(), UINT32_MAX);
    for (size_t i = 0; i < members.size(); ++i) {
      const uint32_t f = members[i];
      uint64_t most = exit[i];
      for (uint32_t k = call_start_[f]; k < call_start_[f + 1]; ++k) {
        const uint32_t to = calls_[k].to;
        if (component_[to] != c) continue;
        const uint32_t j = member_index_[to];
        if (best[j] > most) {
          most = best[j];
          walk.choice[row + i] = j;
        }
      }
      next[i] = add(frame_[f], most);
      changed = changed || next[i] != best[i];
    }
    best.swap(next);
    if (!changed) {
      walk.choice.resize(row);  // no longer walk changes anything
      break;
    }
  }
  bool over = false;
  for (size_t i = 0; i < members.size(); ++i) {
    cost_[members[i]] = best[i];
    over = over || best[i] == kOver;
  }
  unbounded_[c] = any_unbounded || over;
  walks_.emplace(c, std::move(walk));
}

// SIZE_MAX for a function that is in no knot.
size_t StackAnalysis::knot_of(uint32_t f) const { return knot_index_[component_[f]]; }

std::vector<bool> StackAnalysis::called_from_outside() const {
  std::vector<bool> called(graph_.function_count(), false);
  for (const StackGraph::Call& call : calls_) {
    if (component_[call.from] != component_[call.to]) called[call.to] = true;
  }
  return called;
}

std::vector<uint32_t> StackAnalysis::default_entries() const {
  const std::vector<bool> called_from_outside = this->called_from_outside();
  std::vector<uint32_t> entries;
  for (uint32_t f = 0; f < graph_.function_count(); ++f) {
    if (graph_.defined(f) && !called_from_outside[f]) entries.push_back(f);
  }
  return entries;
}

std::vector<uint32_t> StackAnalysis::registered_entries() const {
  const std::vector<bool> called_from_outside = this->called_from_outside();
  std::vector<uint32_t> entries;
  for (uint32_t f = 0; f < graph_.function_count(); ++f) {
    const bool main = graph_.name(f) == "main" && graph_.defined(f);
    if (main || (graph_.registered(f) && graph_.defined(f) && !called_from_outside[f])) {
      entries.push_back(f);
    }
  }
  return entries;
}

// Costs a full pass over the components for a single entry; several entries are better given to
// analyse_all together.
EntryPoint StackAnalysis::analyse(uint32_t entry) const { return analyse_all({entry})[0]; }

void StackAnalysis::worst_path(EntryPoint& result) const {
  for (uint32_t f = result.function;;) {
    const uint32_t c = component_[f];
    const size_t knot = knot_index_[c];
    uint32_t call = next_call_[f];
    if (knot == SIZE_MAX) {
      result.path.push_back({f, frame_[f], StackGraph::NO_SITE});
    } else if (const auto walk = walks_.find(c); walk != walks_.end()) {
      // The walk from f, step by step, to the member it leaves from.
      const Walk& w = walk->second;
      const size_t size = w.members.size();
      const size_t rows = w.choice.size() / size;
      uint64_t sum = 0;
      uint32_t v = member_index_[f];
      for (uint64_t left = w.depth;; --left) {
        sum = add(sum, frame_[w.members[v]]);
        const uint32_t choice =
            left == 1 ? UINT32_MAX : w.choice[(std::min<uint64_t>(left, rows) - 1) * size + v];
        if (choice == UINT32_MAX) break;
        v = choice;
      }
      call = next_call_[w.members[v]];
      result.path.push_back({f, sum, StackGraph::NO_SITE, knot});
    } else {
      uint64_t largest = 0;
      for (const uint32_t m : members_[c]) largest = std::max(largest, frame_[m]);
      result.path.push_back(
          {f, depth_[c] > 0 ? times(largest, depth_[c]) : largest, StackGraph::NO_SITE, knot});
      if (depth_[c] == 0) break;  // no finite path goes on through it
    }
    if (call == UINT32_MAX) break;
    result.path.back().site = calls_[call].site;
    result.path.back().object = calls_[call].object;
    f = calls_[call].to;
  }
}

void StackAnalysis::unknown_in(uint32_t c, std::vector<Unknown>& items) const {
  if (knot_index_[c] != SIZE_MAX && depth_[c] == 0) {
    items.push_back({Unknown::RECURSION, knots_[knot_index_[c]][0], StackGraph::NO_SITE,
                     knot_index_[c]});
  }
  for (const uint32_t f : members_[c]) {
    if (frame_unknown_[f]) {
      const Frame& frame = graph_.frame(f);
      const bool naked = assumptions_.zero_frame_is_naked && frame.kind == Frame::STATIC && frame.bytes == 0;
      items.push_back({graph_.assembly(f) || naked ? Unknown::ASSEMBLY
                       : frame.kind == Frame::DYNAMIC ? Unknown::DYNAMIC
                                                      : Unknown::EXTERNAL,
                       f});
    }
    for (const uint32_t site : unresolved_[f]) items.push_back({Unknown::INDIRECT, f, site});
    for (const uint32_t to : never_[f]) {
      items.push_back({Unknown::NEVER, f, StackGraph::NO_SITE, SIZE_MAX, to});
    }
  }
}

std::vector<EntryPoint> StackAnalysis::analyse_all(const std::vector<uint32_t>& entries) const {
  std::vector<EntryPoint> results(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryPoint& result = results[i];
    const uint32_t f = entries[i];
    result.function = f;
    const auto on_entry = assumptions_.entry_bytes.find(f);
    result.on_entry = on_entry == assumptions_.entry_bytes.end() ? 0 : on_entry->second;
    result.red_zone = assumptions_.red_zone;
    result.bytes = add(add(cost_[f], result.on_entry), result.red_zone);
    result.bounded = !unbounded_[component_[f]] && result.bytes != kOver;
    if (result.bytes == kOver) result.unknown.push_back({Unknown::OVERFLOW});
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
    for (size_t i = first; i < last; ++i) reached[component_[entries[i]]] |= uint64_t{1} << (i - first);
    for (const uint32_t c : order_) {
      const uint64_t bits = reached[c];
      if (bits == 0 || !reaches_unknown_[c]) continue;
      items.clear();
      unknown_in(c, items);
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
  auto name_order = [&](uint32_t a, uint32_t b) {
    if (a == b) return false;
    if (a == StackGraph::NO_FUNCTION || b == StackGraph::NO_FUNCTION) return a < b;
    return graph_.name(a) < graph_.name(b);
  };
  for (EntryPoint& result : results) {
    if (!graph_.pointers_visible()) result.unknown.push_back({Unknown::INVISIBLE});
    std::vector<Unknown>& unknown = result.unknown;
    std::sort(unknown.begin(), unknown.end(), [&](const Unknown& a, const Unknown& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.function != b.function) return name_order(a.function, b.function);
      if (a.callee != b.callee) return name_order(a.callee, b.callee);
      return site_before(graph_.site(a.site), graph_.site(b.site));
    });
    // The same thing once: GCC gives an inlined call's site in each copy.
    unknown.erase(std::unique(unknown.begin(), unknown.end(),
                              [&](const Unknown& a, const Unknown& b) {
                                return a.kind == b.kind && a.function == b.function &&
                                       a.callee == b.callee && graph_.site(a.site) == graph_.site(b.site);
                              }),
                  unknown.end());
    const auto never = std::find_if(unknown.begin(), unknown.end(),
                                    [](const Unknown& u) { return u.kind == Unknown::NEVER; });
    result.assumed_never.assign(never, unknown.end());
    unknown.erase(never, unknown.end());
    result.complete = unknown.empty();
  }
  return results;
}

}  // namespace recur
