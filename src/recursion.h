// Recursion marking and the report.
//
// mark_all sets RECURSIVE on exactly the procedures that lie on a cycle of
// the call graph (a self-call included) and leaves every flags word either 0
// or RECURSIVE: no ON_PATH survives it. It finds the strongly connected
// components with explicit stacks (Pearce's variant of Tarjan's algorithm,
// which keeps one number a procedure in place of ON_PATH), so its work is
// linear in procedures plus calls and the machine stack does not grow with
// the graph. ON_PATH remains the bit of the plain path-following walk, which
// the tests keep as the oracle.
//
// write_report writes the name of every RECURSIVE procedure, one a line, in
// table order: chains in ascending index, each from its head. It neither
// opens nor closes the stream.
#ifndef RECUR_RECURSION_H_
#define RECUR_RECURSION_H_

#include <cstdint>

#include "procedure_table.h"
#include "report_file.h"

namespace recur {

constexpr uint16_t ON_PATH = 1;
constexpr uint16_t RECURSIVE = 2;

// Both work in the given workspace, extending it first when it is too small,
// so that one block can serve both in turn (the driver's is the table's
// index, no longer needed once reading ends).
// Both throw std::bad_alloc when memory runs out.
void mark_all(ProcedureTable& table, PageBlock& workspace);
void mark_all(ProcedureTable& table);  // in a workspace of its own

void write_report(const ProcedureTable& table, ReportStream& report,
                  PageBlock& workspace);
void write_report(const ProcedureTable& table, ReportStream& report);

}  // namespace recur

#endif  // RECUR_RECURSION_H_
