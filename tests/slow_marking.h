// The plain marking walk, kept as an oracle for the tests and the fuzzer:
// from every procedure in table order it follows every path of distinct
// procedures and marks a procedure whenever a call leads back to it. Its work
// grows with the number of paths and it recurses as deep as the longest one,
// so it is fit only for small graphs.
#ifndef RECUR_TESTS_SLOW_MARKING_H_
#define RECUR_TESTS_SLOW_MARKING_H_

#include "procedure_table.h"

namespace recur::testing {

void slow_mark(ProcedureTable& table, ProcedureId procedure);
void slow_mark_all(ProcedureTable& table);

}  // namespace recur::testing

#endif  // RECUR_TESTS_SLOW_MARKING_H_
