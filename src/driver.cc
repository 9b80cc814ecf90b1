#include "driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// Lookups are pipelined: a call's slot is fetched when it is read, the name
// in that slot kNameLag calls later, and the lookup is made kResolveLag calls
// later, in input order. The memory fetches of nearby calls overlap instead
// of waiting on each other.
constexpr size_t kNameLag = 8;
constexpr size_t kResolveLag = 16;
constexpr size_t kRingSize = 32;  // a power of two above kResolveLag + 1

struct PendingCall {
  NameBuffer caller;
  NameBuffer callee;
  std::string_view caller_name;  // as the table holds them
  std::string_view callee_name;
  uint32_t caller_hash;
  uint32_t callee_hash;
  bool same_caller;  // as the call before: no lookup needed
};

class CallPipeline {
 public:
  explicit CallPipeline(ProcedureTable& table) : table_(table) {}

  // Reads the next call into the pipeline; false when there is no whole call.
  bool read(InputStream& input) {
    PendingCall& call = ring_[read_ % kRingSize];
    if (read_call(input, call.caller, call.callee) != WHOLE_CALL) return false;
    large_pending_ = call.caller.table_name().size() > LARGE_NAME_BYTES ||
                     call.callee.table_name().size() > LARGE_NAME_BYTES;
    call.callee_name = call.callee.table_name();
    call.callee_hash = ProcedureTable::index_hash(call.callee_name);
    table_.prefetch_slot(call.callee_hash);
    call.caller_name = call.caller.table_name();
    const std::string_view previous = ring_[(read_ - 1) % kRingSize].caller_name;
    call.same_caller = previous_known_ &&
                       call.caller_name.size() == previous.size() &&
                       same_bytes(call.caller_name.data(), previous.data(),
                                  previous.size());
    if (!call.same_caller) {
      call.caller_hash = ProcedureTable::index_hash(call.caller_name);
      table_.prefetch_slot(call.caller_hash);
    }
    ++read_;
    previous_known_ = true;
    if (read_ > kNameLag) {
      const PendingCall& earlier = ring_[(read_ - 1 - kNameLag) % kRingSize];
      table_.prefetch_name(earlier.callee_hash);
      if (!earlier.same_caller) table_.prefetch_caller(earlier.caller_hash);
    }
    return true;
  }

  // Makes the lookups of the oldest calls, keeping kResolveLag in flight;
  // all of them once the input has ended or a call with a long name came,
  // whose buffers are then given back: the ring never holds more than one
  // long name's room at a time.
  void resolve(bool all) {
    all = all || large_pending_;
    while (resolved_ < read_ && (all || read_ - resolved_ > kResolveLag)) {
      const PendingCall& call = ring_[resolved_ % kRingSize];
      const ProcedureId callee =
          table_.find_procedure(call.callee_name, call.callee_hash);
      if (!call.same_caller) {
        caller_ = table_.find_procedure(call.caller_name, call.caller_hash);
      }
      table_.add_call(caller_, callee);
      ++resolved_;
    }
    if (large_pending_) {
      PendingCall& call = ring_[(read_ - 1) % kRingSize];
      call.caller.release_if_large();
      call.callee.release_if_large();
      // Its caller's name is gone with the buffer: the next call is looked
      // up afresh.
      previous_known_ = false;
      large_pending_ = false;
    }
  }

 private:
  ProcedureTable& table_;
  PendingCall ring_[kRingSize];
  size_t read_ = 0;
  size_t resolved_ = 0;
  ProcedureId caller_ = NO_PROCEDURE;
  bool previous_known_ = false;  // the last call read can stand for the next
  bool large_pending_ = false;   // the last call read has a long name
};

}  // namespace

// Call graphs list a caller's calls together, so a caller is looked up only
// when it changes. The callee is looked up first: of two new names in one
// chain, the caller then stands in front.
void read_calls(InputStream& input, ProcedureTable& table) {
  auto pipeline = std::make_unique<CallPipeline>(table);
  while (pipeline->read(input)) pipeline->resolve(false);
  pipeline->resolve(true);
}

namespace {

int analyse(InputStream& input, ReportStream& report, int error_fd) {
  ProcedureTable table;
  read_calls(input, table);
  if (input.read_failed()) {
    write_message(error_fd, READ_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  // Lookups are over: the index's memory becomes the workspace, which
  // spares mapping that much memory again.
  PageBlock workspace = table.release_index();
  mark_all(table, workspace);
  write_report(table, report, workspace);
  input.close();
  if (!report.close()) {
    write_message(error_fd, WRITE_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace

int run(int directory_fd, int error_fd, ReadFunction read_function) {
  const int input_fd = open_call_graph(directory_fd);
  const int report_fd = open_report(directory_fd);
  if (input_fd < 0 || report_fd < 0) {
    if (input_fd >= 0) ::close(input_fd);
    if (report_fd >= 0) ::close(report_fd);
    write_message(error_fd, OPEN_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  try {
    InputStream input(input_fd, read_function);
    ReportStream report(report_fd);
    return analyse(input, report, error_fd);
  } catch (const std::bad_alloc&) {
    write_message(error_fd, OUT_OF_MEMORY_MESSAGE);
    return EXIT_FAILED;
  }
}

}  // namespace recur
