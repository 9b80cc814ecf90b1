// What recur-cycles writes: knots and cycles as lines of text, or the same
// as a Graphviz digraph.
//
// Names are shown as they were read, but for the bytes a terminal would
// act on: 0x00 to 0x1F and 0x7F are shown as \xHH (two lowercase hex
// digits), and a backslash as \\, so that a crafted name cannot drive the
// terminal and every name shown reads back as one name. In DOT every name
// is a quoted label of its shown form, with " and \ escaped and any byte
// that is not part of UTF-8 shown as \xHH too, as Graphviz reads UTF-8.
#ifndef RECUR_CYCLES_CYCLE_OUTPUT_H_
#define RECUR_CYCLES_CYCLE_OUTPUT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cycles/knots.h"
#include "output_stream.h"
#include "procedure_table.h"

namespace recur {

std::string shown_name(std::string_view name);
std::string dot_label(std::string_view name);

// Each knot as a line: its number of procedures, a colon, its names.
void write_knots(const ProcedureTable& table, const Knots& knots,
                 OutputStream& out);

// "NAME -> b -> NAME", the names along a shortest cycle.
void write_cycle(const ProcedureTable& table,
                 const std::vector<ProcedureId>& cycle, OutputStream& out);

// A line "NAME: what" (for a name that is not recursive or not there).
void write_verdict(std::string_view name, std::string_view what,
                   OutputStream& out);

// The knots as a digraph, one cluster a knot with the calls inside it;
// the calls of the given cycles drawn bold. Comments come first, one a
// line.
void write_dot(const ProcedureTable& table, const ProcedureId* components,
               const Knots& knots, const std::vector<size_t>& which,
               const std::vector<std::vector<ProcedureId>>& cycles,
               const std::vector<std::string>& comments, OutputStream& out);

}  // namespace recur

#endif  // RECUR_CYCLES_CYCLE_OUTPUT_H_
