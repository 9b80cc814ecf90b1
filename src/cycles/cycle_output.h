// What recur-cycles writes: knots and cycles as lines of text, or the same
// as a Graphviz digraph.
//
// Names are shown as names.h writes them, so that a crafted name cannot
// drive the terminal and every name shown reads back as one name. In DOT
// every name is a quoted label of its shown form, with " and \ escaped
// and any byte that is not part of UTF-8 shown as \xHH too, as Graphviz
// reads UTF-8.
#ifndef RECUR_CYCLES_CYCLE_OUTPUT_H_
#define RECUR_CYCLES_CYCLE_OUTPUT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cycles/call_sites.h"
#include "cycles/knots.h"
#include "names.h"
#include "output_stream.h"
#include "procedure_table.h"

namespace recur {

std::string dot_label(std::string_view name);
// The length of the UTF-8 sequence that starts s, or 0 if none does.
size_t utf8_length(std::string_view s);
// A name already shown, as a quoted DOT label.
std::string dot_quoted(std::string_view shown);

// How names are shown: as read, or C++ names demangled (by the C++
// runtime's demangler; a FILE: before a mangled name stays).
struct NameStyle {
  bool demangle = false;
  // A space as \x20, as in the files the companions read (a knot's line
  // is an allow file's).
  bool spaces_escaped = false;
  std::string operator()(std::string_view name) const;
};

// A function of the C++ standard library itself (std::, __gnu_cxx::, by
// its mangled name, with or without GCC's FILE: before it).
bool system_name(std::string_view name);

// Each knot in which as a line: its number of procedures, a colon, its
// names.
void write_knots(const ProcedureTable& table, const Knots& knots,
                 const std::vector<size_t>& which, const NameStyle& style,
                 OutputStream& out, std::string_view after = "");

// "NAME -> b -> NAME", the names along a shortest cycle; with sites, each
// callee followed by its call's site: "NAME -> b (b.c:4:2) -> NAME".
void write_cycle(const ProcedureTable& table,
                 const std::vector<ProcedureId>& cycle, const NameStyle& style,
                 const CallSites* sites, OutputStream& out);

// What write_dot draws of each knot.
struct DotOptions {
  NameStyle style;
  // With cycles: the whole knot of each, not only the cycles' procedures
  // and the calls among them; without: every knot whole, however large.
  bool whole = false;
  // Without cycles, a knot of more procedures is drawn as one box.
  size_t largest_drawn = 50;
  // The sites of the cycles' calls, as the calls' tooltips.
  const CallSites* sites = nullptr;
};

// The knots as a digraph, one cluster a knot. Without cycles, each knot
// in which with the calls inside it; with cycles, what the cycles pass
// through, their calls in colour. Comments come first, one a line.
void write_dot(const ProcedureTable& table, const ProcedureId* components,
               const Knots& knots, const std::vector<size_t>& which,
               const std::vector<std::vector<ProcedureId>>& cycles,
               const std::vector<std::string>& comments, const DotOptions& options,
               OutputStream& out);

}  // namespace recur

#endif  // RECUR_CYCLES_CYCLE_OUTPUT_H_
