// libFuzzer target: the whole analysis on arbitrary bytes as the content of
// "call.grp", in memory. Besides crashes and undefined behaviour it checks
// the results: the table read in parallel, in tiny chunks, against the table
// read call by call; the marking against the plain walk on small graphs,
// and the marking on many threads (from the callers put bottom up) against
// the marking on one; no ON_PATH left behind; and a report made of the
// table's recursive names in table order, each with its line end and
// nothing else.
//
// The first byte picks the chunk size and the threads, so that the corpus
// explores the chunk edges; the rest is the call graph.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "procedure_table.h"
#include "recursion.h"
#include "report_file.h"
#include "slow_marking.h"
#include "table_builder.h"
#include "test_support.h"
#include "worker_pool.h"

namespace {

// The plain walk follows every path: keep it to graphs it finishes at once.
constexpr size_t kOracleProcedures = 10;
constexpr size_t kOracleCalls = 24;

std::string written;

ssize_t record_write(int, const void* bytes, size_t size) {
  written.append(static_cast<const char*>(bytes), size);
  return static_cast<ssize_t>(size);
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace recur;
  if (size == 0) return 0;
  const uint8_t knobs = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  ProcedureTable table;
  recur::testing::load_calls(bytes, table);

  BuildOptions options;
  options.chunk_bytes = 1 + (knobs & 31);
  options.long_word_bytes = options.chunk_bytes + (knobs >> 5);
  options.window_chunks = 1 + (knobs >> 6);
  options.order_callers_from = 0;
  ProcedureTable parallel;
  recur::testing::load_calls_in_parallel(bytes, parallel, 1 + (knobs >> 7) * 3,
                                         options);
  check(recur::testing::describe(parallel) == recur::testing::describe(table));

  mark_all(table);
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    const uint8_t flags = table.procedure(p).flags;
    check(flags == 0 || flags == RECURSIVE);
  }
  {
    WorkerPool pool(3);
    mark_all(parallel, pool, nullptr, 0);
    for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
      check(parallel.procedure(p).flags == table.procedure(p).flags);
    }
  }
  const std::vector<std::string> expected_lines = recur::testing::recursive_names(table);

  if (table.procedure_count() <= kOracleProcedures &&
      table.call_count() <= kOracleCalls) {
    ProcedureTable walked;
    recur::testing::load_calls(bytes, walked);
    recur::testing::slow_mark_all(walked);
    for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
      check(walked.procedure(p).flags == table.procedure(p).flags);
    }
  }

  written.clear();
  {
    ReportStream report(-1, record_write);
    write_report(table, report);
    report.close();
  }
  std::string expected;
  for (const std::string& name : expected_lines) expected += name + "\r\n";
  check(written == expected);
  return 0;
}
