#include "slow_marking.h"

#include "recursion.h"

namespace recur::testing {

void slow_mark(ProcedureTable& table, ProcedureId procedure) {
  if (table.procedure(procedure).flags & ON_PATH) {
    table.procedure(procedure).flags |= RECURSIVE;
    return;
  }
  table.procedure(procedure).flags |= ON_PATH;
  for (CallId c = table.procedure(procedure).calls; c != NO_CALL;
       c = table.call(c).next) {
    slow_mark(table, table.call(c).callee);
  }
  // Read afresh: a nested walk may have set RECURSIVE here.
  table.procedure(procedure).flags &= ~ON_PATH;
}

void slow_mark_all(ProcedureTable& table) {
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    for (ProcedureId p = table.chain_head(chain); p != NO_PROCEDURE;
         p = table.procedure(p).next) {
      slow_mark(table, p);
    }
  }
}

}  // namespace recur::testing
