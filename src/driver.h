// The run: open "call.grp" and "recur.prc", read every call into the table,
// mark the recursive procedures, write the report, close both files.
//
// Both opens are made before either is tested, so every run that gets this
// far creates or empties "recur.prc". Every failure ends in one message on
// the error output and EXIT_FAILED; only a whole report gives EXIT_OK.
#ifndef RECUR_DRIVER_H_
#define RECUR_DRIVER_H_

#include "call_graph_file.h"

namespace recur {

class ProcedureTable;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

constexpr const char CALL_GRAPH_FILE_NAME[] = "call.grp";
constexpr const char REPORT_FILE_NAME[] = "recur.prc";

// Runs the tool on the files of the directory directory_fd (AT_FDCWD for the
// working directory), writing any message to error_fd. Gives the exit status.
// Tests may read "call.grp" through read_function.
int run(int directory_fd, int error_fd, ReadFunction read_function = nullptr);

// Reads calls into table until the first that is not whole: for each, a
// lookup of the callee, then of the caller, then a new CallEdge.
void read_calls(InputStream& input, ProcedureTable& table);

}  // namespace recur

#endif  // RECUR_DRIVER_H_
