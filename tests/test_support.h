// Helpers shared by the tests: temporary directories, files as bytes, and
// tables built from in-memory call graphs, on one thread or in parallel.
#ifndef RECUR_TESTS_TEST_SUPPORT_H_
#define RECUR_TESTS_TEST_SUPPORT_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "procedure_table.h"
#include "table_builder.h"

namespace recur::testing {

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// The one-thread table: reads the call graph call by call with read_call,
// finding each callee and then its caller, and finishes the table.
void load_calls(std::string_view call_graph, ProcedureTable& table);

// The same through the parallel reading, with this many threads.
void load_calls_in_parallel(std::string_view call_graph, ProcedureTable& table,
                            unsigned threads, const BuildOptions& options);

// The report bytes that the tool writes for this call graph.
std::string report_for(std::string_view call_graph);

// The report bytes of a marked table.
std::string report_of(const ProcedureTable& table);

// The procedures in table order: ascending chain, newest first in each.
std::vector<ProcedureId> table_order(const ProcedureTable& table);

// Names of the procedures with RECURSIVE, in table order.
std::vector<std::string> recursive_names(const ProcedureTable& table);

// Every name with its id, and every procedure's calls as names: what two
// tables must share to be the same table.
std::string describe(const ProcedureTable& table);
// The names of a report (CR LF after each), as a set.
std::set<std::string> report_names(const std::string& report);

}  // namespace recur::testing

#endif  // RECUR_TESTS_TEST_SUPPORT_H_
