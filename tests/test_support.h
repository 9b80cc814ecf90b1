// Helpers shared by the tests: temporary directories, files as bytes, and
// running the analysis on an in-memory call graph.
#ifndef RECUR_TESTS_TEST_SUPPORT_H_
#define RECUR_TESTS_TEST_SUPPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "procedure_table.h"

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

// Reads a call graph held in memory into table, as the tool reads its file.
void load_calls(std::string_view call_graph, ProcedureTable& table);

// The report bytes that the tool writes for this call graph.
std::string report_for(std::string_view call_graph);

// The report bytes of a marked table, written in the given workspace.
std::string report_of(const ProcedureTable& table, PageBlock& workspace);

// Names of the procedures with RECURSIVE, in table order.
std::vector<std::string> recursive_names(const ProcedureTable& table);

}  // namespace recur::testing

#endif  // RECUR_TESTS_TEST_SUPPORT_H_
