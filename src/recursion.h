// Recursion marking and the report.
//
// mark_all sets RECURSIVE on exactly the procedures that lie on a cycle of
// the call graph (a self-call included) and leaves every flags word either 0
// or RECURSIVE: no ON_PATH survives it. Its work is linear in procedures
// plus calls, and no walk recurses on the machine stack. ON_PATH remains the
// bit of the plain path-following walk, which the tests keep as the oracle.
//
// write_report writes the name of every RECURSIVE procedure, one a line, in
// table order: ascending chain, and within a chain the newest first. It
// neither opens nor closes the stream.
#ifndef RECUR_RECURSION_H_
#define RECUR_RECURSION_H_

#include <cstddef>
#include <cstdint>

#include "procedure_table.h"
#include "report_file.h"
#include "worker_pool.h"

namespace recur {

constexpr uint8_t ON_PATH = 1;
constexpr uint8_t RECURSIVE = 2;

// On a finished table. With more than one thread in the pool, a graph of
// MARK_IN_PARALLEL_FROM procedures or more is marked in parallel. Given room
// for one id a procedure, it also notes each procedure's strongly connected
// component, by its least id. Throws std::bad_alloc when memory runs out.
void mark_all(ProcedureTable& table, WorkerPool& pool,
              ProcedureId* components = nullptr,
              size_t in_parallel_from = MARK_IN_PARALLEL_FROM);
// On this thread alone.
void mark_all(ProcedureTable& table, ProcedureId* components = nullptr);

// The procedures marked RECURSIVE, in table order (that of the report).
PageArray<ProcedureId> marked_in_table_order(const ProcedureTable& table,
                                             WorkerPool* pool = nullptr);

// With a pool, a large report is laid out by its threads and then written
// block by block: the same bytes in the same writes.
void write_report(const ProcedureTable& table, ReportStream& report,
                  WorkerPool* pool = nullptr);

}  // namespace recur

#endif  // RECUR_RECURSION_H_
