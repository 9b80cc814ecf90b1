#include "test_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "call_graph_file.h"
#include "driver.h"
#include "recursion.h"
#include "report_file.h"

namespace recur::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/recur-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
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
  InputStream input(call_graph);
  read_calls(input, table);
}

std::string report_for(std::string_view call_graph) {
  ProcedureTable table;
  load_calls(call_graph, table);
  mark_all(table);
  PageBlock workspace;
  return report_of(table, workspace);
}

std::string report_of(const ProcedureTable& table, PageBlock& workspace) {
  const int fd = ::memfd_create("report", 0);
  if (fd < 0) throw std::runtime_error("memfd_create");
  const int reader = ::dup(fd);
  {
    ReportStream report(fd);
    write_report(table, report, workspace);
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

std::vector<std::string> recursive_names(const ProcedureTable& table) {
  std::vector<std::string> names;
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    for (ProcedureId p = table.chain_head(chain); p != NO_PROCEDURE;
         p = table.procedure(p).next) {
      if (table.procedure(p).flags & RECURSIVE) names.emplace_back(table.name(p));
    }
  }
  return names;
}

}  // namespace recur::testing
