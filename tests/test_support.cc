/*
 * Turns call graphs held in memory into procedure tables, and tables into report bytes or text
 * that tests can compare. A graph is loaded on one thread or through a worker pool; mark_all then
 * has to run before a report is taken, which report_for does itself and the other helpers leave to
 * the caller. Setup failures surface as std::runtime_error.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "call_graph_file.h"
#include "recursion.h"
#include "report_file.h"
#include "worker_pool.h"

namespace recur::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/recur-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so path_ can be set only after it succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing; a filesystem_error leaving
  // a destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void load_calls(std::string_view call_graph, ProcedureTable& table) {
  BlockInput input(call_graph);
  read_calls_one_by_one(input, table);
}

void load_calls_in_parallel(std::string_view call_graph, ProcedureTable& table,
                            unsigned threads, const BuildOptions& options) {
  BlockInput input(call_graph);
  WorkerPool pool(threads);
  BuildOptions in_chunks = options;
  // Set in a copy, overriding the caller's threshold, so that even a tiny graph takes the parallel
  // reading.
  in_chunks.one_by_one_below = 0;
  if (!read_calls(input, table, pool, in_chunks)) {
    throw std::runtime_error("reading from memory failed");
  }
}

std::string report_for(std::string_view call_graph) {
  ProcedureTable table;
  load_calls(call_graph, table);
  mark_all(table);
  return report_of(table);
}

std::string report_of(const ProcedureTable& table) {
  const int fd = ::memfd_create("report", 0);
  if (fd < 0) throw std::runtime_error("memfd_create");
  // A memfd has no name to reopen, so this second descriptor keeps the bytes reachable after the
  // report is closed. Both share one file offset, which writing leaves at the end; hence the seek
  // to 0 before reading.
  const int reader = ::dup(fd);
  {
    ReportStream report(fd);
    write_report(table, report);
    if (!report.close()) throw std::runtime_error("report write failed");
  }
  std::string bytes;
  char block[8192];
  ssize_t n;
  ::lseek(reader, 0, SEEK_SET);
  while ((n = ::read(reader, block, sizeof block)) > 0) {
    bytes.append(block, static_cast<size_t>(n));
  }
  ::close(reader);
  return bytes;
}

std::vector<ProcedureId> table_order(const ProcedureTable& table) {
  std::vector<ProcedureId> order(table.procedure_count());
  for (ProcedureId p = 0; p < order.size(); ++p) order[p] = p;
  std::sort(order.begin(), order.end(), [&](ProcedureId a, ProcedureId b) {
    const uint16_t ca = table.procedure(a).chain;
    const uint16_t cb = table.procedure(b).chain;
    // Ids break ties, so the order is total: chains 5, 3, 5 for ids 0, 1, 2 give 1, 2, 0.
    return ca != cb ? ca < cb : a > b;
  });
  return order;
}

std::vector<std::string> recursive_names(const ProcedureTable& table) {
  std::vector<std::string> names;
  for (ProcedureId p : table_order(table)) {
    if (table.procedure(p).flags & RECURSIVE) names.emplace_back(table.name(p));
  }
  return names;
}

// Text after the last CR LF is dropped and repeated names collapse: "b\r\na\r\nx" gives {a, b}.
std::set<std::string> report_names(const std::string& report) {
  std::set<std::string> names;
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find("\r\n", at);
    if (end == std::string::npos) break;
    names.insert(report.substr(at, end - at));
    at = end + 2;
  }
  return names;
}

// Ids and call order are part of the text, so two tables with the same calls but differently
// numbered procedures compare unequal. A line reads "0 main chain 7 calls 1 2".
std::string describe(const ProcedureTable& table) {
  std::string text;
  // Appended piece by piece: chains of string + string at -O3 draw a false
  // -Wrestrict from g++ 12.
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    text.append(std::to_string(p)).append(" ").append(table.name(p));
    text.append(" chain ").append(std::to_string(table.procedure(p).chain));
    text.append(" calls");
    for (ProcedureId callee : table.calls(p)) {
      text.append(" ").append(std::to_string(callee));
    }
    text.append("\n");
  }
  return text;
}

}  // namespace recur::testing
