#include "driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "call_graph_file.h"
#include "procedure_table.h"
#include "recursion.h"
#include "report_file.h"

namespace recur {

namespace {

// A directory opens for reading but cannot be read as a file: count it as a
// failed open.
int open_call_graph(int directory_fd) {
  const int fd = ::openat(directory_fd, CALL_GRAPH_FILE_NAME, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_report(int directory_fd) {
  return ::openat(directory_fd, REPORT_FILE_NAME,
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, REPORT_FILE_MODE);
}

}  // namespace

// Call graphs list a caller's calls together, so the last caller is looked up
// again only when it changes. The callee is looked up first: of two new names
// in one chain, the caller then stands in front.
void read_calls(InputStream& input, ProcedureTable& table) {
  std::string caller;
  std::string callee;
  std::string last_caller_name;
  ProcedureId last_caller = NO_PROCEDURE;
  while (read_call(input, caller, callee) == WHOLE_CALL) {
    const ProcedureId callee_id = table.find_procedure(table_name(callee));
    const std::string_view caller_name = table_name(caller);
    if (last_caller == NO_PROCEDURE || caller_name != last_caller_name) {
      last_caller = table.find_procedure(caller_name);
      last_caller_name.assign(caller_name);
    }
    table.add_call(last_caller, callee_id);
  }
}

namespace {

int analyse(InputStream& input, ReportStream& report, int error_fd) {
  ProcedureTable table;
  read_calls(input, table);
  if (input.read_failed()) {
    write_message(error_fd, READ_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  mark_all(table);
  write_report(table, report);
  input.close();
  if (!report.close()) {
    write_message(error_fd, WRITE_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace

int run(int directory_fd, int error_fd) {
  const int input_fd = open_call_graph(directory_fd);
  const int report_fd = open_report(directory_fd);
  if (input_fd < 0 || report_fd < 0) {
    if (input_fd >= 0) ::close(input_fd);
    if (report_fd >= 0) ::close(report_fd);
    write_message(error_fd, OPEN_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  try {
    InputStream input(input_fd);
    ReportStream report(report_fd);
    return analyse(input, report, error_fd);
  } catch (const std::bad_alloc&) {
    write_message(error_fd, OUT_OF_MEMORY_MESSAGE);
    return EXIT_FAILED;
  }
}

}  // namespace recur
