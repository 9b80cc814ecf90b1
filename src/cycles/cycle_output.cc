/*
 * Turns knots and cycles into lines of text or a Graphviz digraph, written bit by bit to the
 * stream the caller hands in. Names go through NameStyle first, which demangles on request and
 * then makes the shown form; for DOT that form goes on to dot_quoted, which leans on utf8_length
 * to tell text from stray bytes. write_dot first gathers the calls and procedures of the cycles,
 * then writes notes, nodes and calls from those sets. No state outlives a call, and the loops over
 * knots end early once the stream reports that it has stopped.
 */
#include "cycles/cycle_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <unordered_set>

namespace recur {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The high half of the byte comes first: 0xE9 becomes \xe9.
void append_hex(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Nodes are identified by procedure id, not by name, so two procedures whose shown names are alike
// stay two boxes.
std::string node(ProcedureId p) { return "\"p" + std::to_string(p) + "\""; }

}  // namespace

// The length of the UTF-8 sequence at s, or 0 if it is not one.
size_t utf8_length(std::string_view s) {
  // The first byte is read before any size check, so s must not be empty.
  const auto c = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  uint32_t least = 0;
  // 0xC0 and 0xC1 could start only overlong forms and are left out. ASCII falls through to 0 as
  // well, so a caller has to deal with bytes below 0x80 itself.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  // Keeps the payload bits of the lead byte: five for n = 2, four for 3, three for 4. For E2 82 AC
  // the code grows from 0x2 to 0x82 to 0x20AC.
  uint32_t code = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = code << 6 | (b & 0x3F);
  }
  // Refuses what the byte ranges alone let through: E0 80 80 is overlong (0 < 0x800), F4 90 80 80
  // gives 0x110000, and ED A0 80 gives the surrogate 0xD800.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

std::string dot_label(std::string_view name) { return dot_quoted(shown_name(name)); }

std::string dot_quoted(std::string_view shown) {
  std::string out;
  out.reserve(shown.size() + 2);
  out += '"';
  for (size_t i = 0; i < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      out += shown[i];
      ++i;
      continue;
    }
    const size_t n = utf8_length(shown.substr(i));
    if (n == 0) {
      std::string hex;
      append_hex(hex, c);
      out += '\\';  // the backslash of \xHH, itself escaped for DOT
      out += hex;
      // Steps over one byte only, so that what follows is judged afresh: E2 followed by A loses no
      // A.
      ++i;
    } else {
      out.append(shown.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string NameStyle::operator()(std::string_view name) const {
  // An empty result means there is nothing demangled to show, and the name as read is used. plain
  // must stay alive while the view of it is in use.
  const std::string plain = demangle ? demangled(name) : std::string();
  std::string shown = shown_name(plain.empty() ? name : std::string_view(plain));
  if (!spaces_escaped || shown.find(' ') == std::string::npos) return shown;
  std::string escaped;
  // Spaces are replaced after demangling, which is what brings many of them in: "f(int, char)"
  // becomes "f(int,\x20char)".
  for (const char c : shown) escaped += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return escaped;
}

bool system_name(std::string_view name) {
  // Mangled names hold no colon, so the last one ends the FILE: part: "a.cc:_ZNSt3mapE" is tested
  // as "_ZNSt3mapE".
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  // std:: and its abbreviations (St, Sa, Sb, Ss, Si, So, Sd), const
  // members too, and the library's own namespaces.
  for (const std::string_view prefix : {"_ZS", "_ZNS", "_ZNKS"}) {
    // The size test guarantees a character after the prefix. That character decides: _ZNSt is the
    // library's, while _ZNS_ is a substitution that may stand for anything.
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        std::string_view("tabsiod").find(name[prefix.size()]) != std::string_view::npos) {
      return true;
    }
  }
  for (const std::string_view prefix :
       {"_ZN9__gnu_cxx", "_ZNK9__gnu_cxx", "_ZN10__cxxabiv1", "_ZNK10__cxxabiv1"}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

void write_knots(const ProcedureTable& table, const Knots& knots,
                 const std::vector<size_t>& which, const NameStyle& shown_style,
                 OutputStream& out, std::string_view after) {
  NameStyle style = shown_style;
  // Forced whatever the caller's style says, since a space separates the names on the line.
  style.spaces_escaped = true;
  for (const size_t k : which) {
    if (out.stopped()) break;
    out.write(std::to_string(knots.start[k + 1] - knots.start[k]));
    out.put(':');
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      out.put(' ');
      out.write(style(table.name(knots.members[i])));
    }
    out.write(after);
    out.put('\n');
  }
}

void write_cycle(const ProcedureTable& table,
                 const std::vector<ProcedureId>& cycle, const NameStyle& style,
                 const CallSites* sites, OutputStream& out) {
  for (size_t i = 0; i < cycle.size(); ++i) {
    if (i > 0) out.write(" -> ");
    out.write(style(table.name(cycle[i])));
    // A site belongs to the call into cycle[i], so the first name has none.
    const std::string_view site =
        i > 0 && sites != nullptr ? sites->site(cycle[i - 1], cycle[i]) : std::string_view();
    if (!site.empty()) {
      out.write(" (");
      out.write(shown_name(site));
      out.put(')');
    }
  }
  out.put('\n');
}

void write_dot(const ProcedureTable& table, const ProcedureId* components,
               const Knots& knots, const std::vector<size_t>& which,
               const std::vector<std::vector<ProcedureId>>& cycles,
               const std::vector<std::string>& comments, const DotOptions& options,
               OutputStream& out) {
  std::unordered_set<uint64_t> on_cycle;
  auto call_key = [](ProcedureId from, ProcedureId to) {
    // Caller in the upper half, callee in the lower, so 3 -> 5 and 5 -> 3 get different keys.
    return uint64_t{from} << 32 | to;
  };
  // With cycles, and not whole: only the procedures they pass through.
  std::unordered_set<ProcedureId> drawn;
  for (const std::vector<ProcedureId>& cycle : cycles) {
    // A cycle repeats its first procedure at the end, so these pairs include the closing call.
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      on_cycle.insert(call_key(cycle[i], cycle[i + 1]));
    }
    drawn.insert(cycle.begin(), cycle.end());
  }
  const bool only_cycles = !cycles.empty() && !options.whole;
  std::vector<std::string> notes = comments;
  for (const size_t k : which) {
    const size_t size = knots.start[k + 1] - knots.start[k];
    // This condition must stay the same as the one in the drawing loop below, or a note would
    // speak of a box that is not drawn. With the default limit, 50 procedures are drawn and 51
    // become a box.
    if (cycles.empty() && !options.whole && size > options.largest_drawn) {
      notes.push_back("knot " + std::to_string(k + 1) + " has " + std::to_string(size) +
                      " procedures, drawn as one box: --whole draws it whole");
    }
  }
  for (const std::string& note : notes) {
    out.write("// ");
    out.write(note);
    out.put('\n');
  }
  out.write("digraph recursion {\n  node [shape=box];\n");
  // A call read twice is drawn once: the last caller each callee was
  // drawn from.
  PageArray<ProcedureId> drawn_from;
  drawn_from.resize(table.procedure_count());
  std::fill(drawn_from.data(), drawn_from.data() + drawn_from.size(),
            NO_PROCEDURE);
  for (const size_t k : which) {
    if (out.stopped()) break;
    const size_t size = knots.start[k + 1] - knots.start[k];
    out.write("  subgraph cluster_" + std::to_string(k + 1) + " {\n");
    out.write("    label=\"knot " + std::to_string(k + 1) + "\";\n");
    if (cycles.empty() && !options.whole && size > options.largest_drawn) {
      out.write("    \"k" + std::to_string(k + 1) + "\" [label=\"" + std::to_string(size) +
                " procedures\", shape=box3d];\n  }\n");
      continue;
    }
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      const ProcedureId p = knots.members[i];
      if (only_cycles && !drawn.count(p)) continue;
      out.write("    " + node(p) + " [label=" + dot_quoted(options.style(table.name(p))) + "];\n");
    }
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      const ProcedureId from = knots.members[i];
      if (only_cycles && !drawn.count(from)) continue;
      for (const ProcedureId to : table.calls(from)) {
        // Skips calls that leave the knot, repeats, and calls to procedures not drawn. One slot
        // for each callee is enough because a caller's calls are handled in one run: if 4 calls 7,
        // 9, 7, the second 7 finds drawn_from[7] == 4.
        if (components[to] != components[from] || drawn_from[to] == from ||
            (only_cycles && !drawn.count(to))) {
          continue;
        }
        drawn_from[to] = from;
        out.write("    " + node(from) + " -> " + node(to));
        // Calls between drawn procedures that lie on no cycle are still written, but plain.
        const bool cycle_call = on_cycle.count(call_key(from, to)) > 0;
        const std::string_view site = cycle_call && options.sites != nullptr
                                          ? options.sites->site(from, to)
                                          : std::string_view();
        if (cycle_call) {
          out.write(" [color=red, style=bold");
          if (!site.empty()) out.write(", tooltip=" + dot_quoted(shown_name(site)));
          out.write("]");
        }
        out.write(";\n");
      }
    }
    out.write("  }\n");
  }
  out.write("}\n");
}

}  // namespace recur
