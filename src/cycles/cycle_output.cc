#include "cycles/cycle_output.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace recur {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The length of the UTF-8 sequence at s, or 0 if it is not one.
size_t utf8_length(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  uint32_t least = 0;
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
  uint32_t code = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = code << 6 | (b & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

std::string node(ProcedureId p) { return "\"p" + std::to_string(p) + "\""; }

}  // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      append_hex(out, c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string dot_label(std::string_view name) {
  const std::string shown = shown_name(name);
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
    const size_t n = utf8_length(std::string_view(shown).substr(i));
    if (n == 0) {
      std::string hex;
      append_hex(hex, c);
      out += '\\';  // the backslash of \xHH, itself escaped for DOT
      out += hex;
      ++i;
    } else {
      out.append(shown, i, n);
      i += n;
    }
  }
  out += '"';
  return out;
}

void write_knots(const ProcedureTable& table, const Knots& knots,
                 OutputStream& out) {
  for (size_t k = 0; k < knots.count() && !out.stopped(); ++k) {
    out.write(std::to_string(knots.start[k + 1] - knots.start[k]));
    out.put(':');
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      out.put(' ');
      out.write(shown_name(table.name(knots.members[i])));
    }
    out.put('\n');
  }
}

void write_cycle(const ProcedureTable& table,
                 const std::vector<ProcedureId>& cycle, OutputStream& out) {
  for (size_t i = 0; i < cycle.size(); ++i) {
    if (i > 0) out.write(" -> ");
    out.write(shown_name(table.name(cycle[i])));
  }
  out.put('\n');
}

void write_verdict(std::string_view name, std::string_view what,
                   OutputStream& out) {
  out.write(shown_name(name));
  out.write(": ");
  out.write(what);
  out.put('\n');
}

void write_dot(const ProcedureTable& table, const ProcedureId* components,
               const Knots& knots, const std::vector<size_t>& which,
               const std::vector<std::vector<ProcedureId>>& cycles,
               const std::vector<std::string>& comments, OutputStream& out) {
  std::unordered_set<uint64_t> bold;
  auto call_key = [](ProcedureId from, ProcedureId to) {
    return uint64_t{from} << 32 | to;
  };
  for (const std::vector<ProcedureId>& cycle : cycles) {
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      bold.insert(call_key(cycle[i], cycle[i + 1]));
    }
  }
  for (const std::string& comment : comments) {
    out.write("// ");
    out.write(comment);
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
    out.write("  subgraph cluster_" + std::to_string(k + 1) + " {\n");
    out.write("    label=\"knot " + std::to_string(k + 1) + "\";\n");
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      const ProcedureId p = knots.members[i];
      out.write("    " + node(p) + " [label=" + dot_label(table.name(p)) + "];\n");
    }
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      const ProcedureId from = knots.members[i];
      for (const ProcedureId to : table.calls(from)) {
        if (components[to] != components[from] || drawn_from[to] == from) {
          continue;
        }
        drawn_from[to] = from;
        out.write("    " + node(from) + " -> " + node(to));
        if (bold.count(call_key(from, to))) out.write(" [style=bold]");
        out.write(";\n");
      }
    }
    out.write("  }\n");
  }
  out.write("}\n");
}

}  // namespace recur
