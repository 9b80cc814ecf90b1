/*
 * Marks recursion by a depth-first walk that keeps ON_PATH set on a procedure only while its calls
 * are being followed.
 */
#include "slow_marking.h"

#include "recursion.h"
#include "test_support.h"

namespace recur::testing {

void slow_mark(ProcedureTable& table, ProcedureId procedure) {
  // Back on the current path: with a -> b -> a, the walk from a marks a, and the one from b marks
  // b.
  if (table.procedure(procedure).flags & ON_PATH) {
    table.procedure(procedure).flags |= RECURSIVE;
    return;
  }
  table.procedure(procedure).flags |= ON_PATH;
  for (ProcedureId callee : table.calls(procedure)) slow_mark(table, callee);
  // Read afresh: a nested walk may have set RECURSIVE here.
  table.procedure(procedure).flags &= static_cast<uint8_t>(~ON_PATH);
}

void slow_mark_all(ProcedureTable& table) {
  for (ProcedureId p : table_order(table)) slow_mark(table, p);
}

}  // namespace recur::testing
