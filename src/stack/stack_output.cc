/*
 * Renders what a StackAnalysis found as text, JSON or a DOT digraph, to an OutputStream. Entries
 * are written in the order given, so sort_worst_first has to run beforehand wherever the order
 * matters; the digraph also takes its highlighted path from the first entry. The text writer keeps
 * one record of the knots already listed for its whole run, which ties its wording to the order of
 * writing. JSON keeps no such record and spells out a knot at each mention. The loops over entries
 * and over graph nodes end early once the stream reports that it has stopped.
 */
#include "stack/stack_output.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "cycles/check_output.h"
#include "cycles/cycle_output.h"

namespace recur {

namespace {

std::string shown(const StackAnalysis& analysis, uint32_t f) {
  return shown_name(analysis.graph().name(f));
}

std::string bytes_text(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// A knot's members, listed where the text first meets it; a knot of more
// than four is named by its least member after that, so that the text
// grows with the graph, not with its square.
class KnotNames {
 public:
  explicit KnotNames(const StackAnalysis& analysis)
      : analysis_(analysis), listed_(analysis.knot_count(), false) {}

  // Changes state: the first call for a knot marks it as listed, so calls must be made in the
  // order in which their text is written, or "listed above" would point below. With five members a
  // to e, the first call gives "knot of 5: a b c d e" and later ones "knot of 5 with a (listed
  // above)"; a knot of four is spelled out each time.
  std::string text(size_t knot) {
    const std::vector<uint32_t>& members = analysis_.knot_members(knot);
    std::string text = "knot of " + std::to_string(members.size());
    if (listed_[knot] && members.size() > 4) return text + " with " + shown(analysis_, members[0]) + " (listed above)";
    listed_[knot] = true;
    text += ':';
    for (const uint32_t m : members) {
      text += ' ';
      text += shown(analysis_, m);
    }
    return text;
  }

 private:
  const StackAnalysis& analysis_;
  std::vector<bool> listed_;
};

// INDIRECT and INVISIBLE both leave the switch to share the word "indirect". With no default case,
// a compiler's switch warning can point out a kind added to the enum but not here.
const char* kind_name(Unknown::Kind kind) {
  switch (kind) {
    case Unknown::RECURSION:
      return "recursion";
    case Unknown::DYNAMIC:
      return "dynamic";
    case Unknown::EXTERNAL:
      return "external";
    case Unknown::ASSEMBLY:
      return "assembly";
    case Unknown::OVERFLOW:
      return "overflow";
    case Unknown::NEVER:
      return "never";
    case Unknown::INDIRECT:
      break;
    case Unknown::INVISIBLE:
      break;
  }
  return "indirect";
}

// Gives one line without indentation or newline, which the caller adds. A RECURSION item goes
// through knots, so a large knot already spelled out on a worst path appears here in its short
// form.
std::string unknown_text(const StackAnalysis& analysis, const Unknown& item, KnotNames& knots) {
  const StackGraph& graph = analysis.graph();
  switch (item.kind) {
    case Unknown::RECURSION:
      return "recursion: " + knots.text(item.knot) +
             " (no depth bound: give one with 'depth NAME D')";
    case Unknown::OVERFLOW:
      return "unbounded: over 2^64 bytes";
    case Unknown::ASSEMBLY:
      return "assembly: " + shown(analysis, item.function) +
             ", frame not known (give it with 'frame NAME BYTES')";
    case Unknown::NEVER:
      return "assumed never: " + shown(analysis, item.function) + " -> " + shown(analysis, item.callee);
    case Unknown::DYNAMIC:
      return "dynamic frame: " + shown(analysis, item.function) + ", counted for its known " +
             bytes_text(graph.frame(item.function).bytes);
    case Unknown::EXTERNAL:
      return "no frame information: " + shown(analysis, item.function) +
             ", counted as 0 bytes (give one with 'frame NAME BYTES')";
    case Unknown::INDIRECT:
      return "call through a pointer at " + shown_name(graph.site(item.site)) + " in " +
             shown(analysis, item.function) + ", counted as 0 bytes (give its callees with 'calls SITE NAME...')";
    case Unknown::INVISIBLE:
      break;
  }
  return "indirect calls not visible in this input";
}

}  // namespace

void sort_worst_first(const StackAnalysis& analysis, std::vector<EntryPoint>& entries) {
  // Among unbounded entries bytes still decides, though the text never prints it for them. The
  // final tie is broken on the graph's raw name, not the shown one, and an entry given twice keeps
  // its given order.
  std::stable_sort(entries.begin(), entries.end(), [&](const EntryPoint& a, const EntryPoint& b) {
    if (a.bounded != b.bounded) return !a.bounded;
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return analysis.graph().name(a.function) < analysis.graph().name(b.function);
  });
}

void write_text(const StackAnalysis& analysis, const std::vector<EntryPoint>& entries,
                OutputStream& out) {
  const StackGraph& graph = analysis.graph();
  // Shared by all entries, so "listed above" may refer to an earlier entry's path.
  KnotNames knots(analysis);
  for (const EntryPoint& entry : entries) {
    if (out.stopped()) break;
    out.write(shown(analysis, entry.function));
    if (!entry.bounded) {
      out.write(": unbounded\n");
    } else {
      // An entry is incomplete when its unknown list has items, and its figure is then a lower
      // bound. Calls assumed never to happen are in a list of their own and do not cause "at
      // least".
      out.write(entry.complete ? ": " : ": at least ");
      out.write(bytes_text(entry.bytes));
      out.put('\n');
    }
    out.write("  worst path:\n");
    // Part of the total but no step of the path, so it gets its own line for the figures to add
    // up: 32 on entry, frames of 100 and 200 and a red zone of 128 make 460 bytes.
    if (entry.on_entry > 0) out.write("    on entry  " + bytes_text(entry.on_entry) + " (assumed)\n");
    for (size_t i = 0; i < entry.path.size(); ++i) {
      const PathStep& step = entry.path[i];
      out.write("    ");
      out.write(step.knot != SIZE_MAX ? knots.text(step.knot) : shown(analysis, step.function));
      out.write("  ");
      out.write(bytes_text(step.frame));
      // A knot's bytes may cover several frames, so no single function's kind would describe them.
      if (step.knot == SIZE_MAX) {
        const Frame::Kind kind = graph.frame(step.function).kind;
        if (kind == Frame::DYNAMIC) out.write(" (dynamic)");
        if (kind == Frame::BOUNDED) out.write(" (dynamic, bounded)");
      }
      if (i > 0) {
        // A step holds the site of the call that leaves it, so the place where step i was called
        // is found on step i - 1; the first step has none.
        const std::string_view site = graph.site(entry.path[i - 1].site);
        if (entry.path[i - 1].object) {
          out.write(", seen in the object code only");
        } else if (!site.empty()) {
          out.write(", called at ");
          out.write(shown_name(site));
        }
      }
      out.put('\n');
    }
    // Left out for an unbounded entry, which shows no total for it to be part of.
    if (entry.red_zone > 0 && entry.bounded) out.write("    red zone  " + bytes_text(entry.red_zone) + "\n");
    if (!entry.unknown.empty()) out.write("  unknown:\n");
    for (const Unknown& item : entry.unknown) {
      out.write("    ");
      out.write(unknown_text(analysis, item, knots));
      out.put('\n');
    }
    for (const Unknown& item : entry.assumed_never) {
      out.write("  ");
      out.write(unknown_text(analysis, item, knots));
      out.put('\n');
    }
  }
}

void write_json(const StackAnalysis& analysis, const std::vector<EntryPoint>& entries,
                OutputStream& out) {
  const StackGraph& graph = analysis.graph();
  auto name = [&](uint32_t f) { return json_string(shown(analysis, f)); };
  auto site = [&](uint32_t s) {
    return s == StackGraph::NO_SITE ? std::string("null") : json_string(shown_name(graph.site(s)));
  };
  auto members = [&](size_t knot) {
    std::string list = "[";
    for (const uint32_t m : analysis.knot_members(knot)) {
      if (list.size() > 1) list += ", ";
      list += name(m);
    }
    return list + "]";
  };
  out.write("{\"entry_points\": [");
  for (size_t e = 0; e < entries.size() && !out.stopped(); ++e) {
    const EntryPoint& entry = entries[e];
    out.write(e == 0 ? "\n" : ",\n");
    static const char* const kFound[] = {"default", "named", "registered"};
    // An unbounded entry has null for bytes, so that a reader cannot take a partial sum for a
    // bound. The array kFound is indexed by entry.found, so its order must follow that enum's
    // values.
    out.write("  {\"name\": " + name(entry.function) + ", \"bytes\": " +
              (entry.bounded ? std::to_string(entry.bytes) : std::string("null")) +
              ", \"complete\": " + (entry.complete ? "true" : "false") + ", \"found\": \"" +
              kFound[entry.found] + "\", \"red_zone\": " + std::to_string(entry.red_zone) +
              ", \"on_entry\": " + std::to_string(entry.on_entry) + ",\n   \"path\": [");
    for (size_t i = 0; i < entry.path.size(); ++i) {
      const PathStep& step = entry.path[i];
      out.write(i == 0 ? "" : ", ");
      // A step's site is that of the call that leads to it.
      out.write("{\"name\": " + name(step.function) + ", \"frame\": " + std::to_string(step.frame) +
                ", \"site\": " + (i == 0 ? std::string("null") : site(entry.path[i - 1].site)));
      if (step.knot != SIZE_MAX) out.write(", \"knot\": " + members(step.knot));
      if (i > 0 && entry.path[i - 1].object) out.write(", \"object\": true");
      out.write("}");
    }
    out.write("],\n   \"unknown\": [");
    for (size_t i = 0; i < entry.unknown.size(); ++i) {
      const Unknown& item = entry.unknown[i];
      out.write(i == 0 ? "" : ", ");
      out.write(std::string("{\"kind\": \"") + kind_name(item.kind) + "\", \"name\": " +
                (item.function == StackGraph::NO_FUNCTION ? std::string("null") : name(item.function)) +
                ", \"site\": " + site(item.site) + ", \"members\": " +
                (item.knot == SIZE_MAX ? std::string("null") : members(item.knot)) + "}");
    }
    out.write("],\n   \"assumed_never\": [");
    for (size_t i = 0; i < entry.assumed_never.size(); ++i) {
      const Unknown& item = entry.assumed_never[i];
      out.write(i == 0 ? "" : ", ");
      // No null check is needed here: analyse_all puts only NEVER items in this list, and those
      // carry both functions.
      out.write("{\"caller\": " + name(item.function) + ", \"callee\": " + name(item.callee) + "}");
    }
    out.write("]}");
  }
  out.write(entries.empty() ? "]}\n" : "\n]}\n");
}

void write_stack_dot(const StackAnalysis& analysis, const std::vector<EntryPoint>& entries,
                     OutputStream& out) {
  const StackGraph& graph = analysis.graph();
  // What the entries reach.
  std::vector<bool> reached(graph.function_count(), false);
  std::vector<uint32_t> stack;
  for (const EntryPoint& entry : entries) {
    // Functions are marked when pushed, not when popped, so each enters the stack once even if
    // entries repeat or calls form a cycle.
    if (!reached[entry.function]) stack.push_back(entry.function);
    reached[entry.function] = true;
  }
  std::vector<uint32_t> order;
  while (!stack.empty()) {
    const uint32_t f = stack.back();
    stack.pop_back();
    order.push_back(f);
    for (const StackGraph::Call& call : analysis.calls_of(f)) {
      if (!reached[call.to]) {
        reached[call.to] = true;
        stack.push_back(call.to);
      }
    }
  }
  // Sorting by function number makes the output independent of the order of the walk.
  std::sort(order.begin(), order.end());
  // The worst path of the first entry, call by call.
  std::unordered_set<uint64_t> bold;
  if (!entries.empty()) {
    const std::vector<PathStep>& path = entries[0].path;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      // Calls into or out of a knot stay plain: the path names only the member it enters by, and
      // the call out may come from another, so the pair might be no edge at all.
      if (path[i].knot == SIZE_MAX && path[i + 1].knot == SIZE_MAX) {
        // Caller in the upper 32 bits, callee in the lower: 3 calling 7 gives 3 * 2^32 + 7. The
        // key built for drawn edges below must have the same layout, or no edge would match.
        bold.insert(uint64_t{path[i].function} << 32 | path[i + 1].function);
      }
    }
  }
  out.write("digraph stack {\n  node [shape=box];\n");
  for (const uint32_t f : order) {
    if (out.stopped()) break;
    // The name quoted for DOT, then lines of DOT's own \n.
    std::string label = dot_quoted(shown(analysis, f));
    // Takes off the closing quote so that more lines can be added inside the label; the quote is
    // put back when the node is written.
    label.pop_back();
    label += "\\nframe " + bytes_text(analysis.frame_bytes(f));
    label += "\\nworst " + bytes_text(analysis.worst_from(f));
    if (analysis.knot_of(f) != SIZE_MAX) label += " (in a knot)";
    // Nodes are identified by function number, so two functions shown under the same name stay
    // separate.
    out.write("  \"f" + std::to_string(f) + "\" [label=" + label + "\"];\n");
  }
  std::unordered_set<uint64_t> drawn;
  for (const uint32_t f : order) {
    for (const StackGraph::Call& call : analysis.calls_of(f)) {
      const uint64_t key = uint64_t{f} << 32 | call.to;
      // Several calls between the same two functions, at different sites, become one edge.
      if (!drawn.insert(key).second) continue;
      out.write("  \"f" + std::to_string(f) + "\" -> \"f" + std::to_string(call.to) + "\"");
      if (bold.count(key)) out.write(" [style=bold, color=red]");
      out.write(";\n");
    }
  }
  out.write("}\n");
}

}  // namespace recur
