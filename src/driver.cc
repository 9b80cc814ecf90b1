#include "driver.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "phase_times.h"
#include "procedure_table.h"
#include "recursion.h"
#include "report_file.h"
#include "report_opening.h"
#include "table_builder.h"
#include "worker_pool.h"

namespace recur {

// A directory opens for reading but cannot be read as a file: count it as a
// failed open.
int open_call_graph(int directory_fd) {
  const int fd =
      ::openat(directory_fd, CALL_GRAPH_FILE_NAME, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// The report's open is only waited for once the calls are read, and is
// tested first: a run whose report cannot be opened fails with that.
int analyse(BlockInput& input, ReportOpening& report_opening, int error_fd,
            unsigned threads) {
  BuildOptions options;
  const RunThreads split = split_threads(threads, !reads_in_stretches(input, options));
  options.reader_thread = split.reader_thread;
  // The pool ends before the table: the table's memory is then given back
  // with no other thread to tell of it.
  ProcedureTable table;
  WorkerPool pool(split.pool_threads);
  const bool read = read_calls(input, table, pool, options);
  const int report_fd = report_opening.take();
  if (report_fd < 0) {
    write_message(error_fd, OPEN_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  ReportStream report(report_fd);
  if (report_opening.emptied_a_file()) report.write_back_behind();
  if (!read) {
    write_message(error_fd, READ_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  {
    RECUR_TIME_PHASE("mark");
    mark_all(table, pool);
  }
  {
    RECUR_TIME_PHASE("report");
    write_report(table, report, &pool);
  }
  RECUR_PRINT_PHASE_TIMES();
  input.close();
  if (!report.close()) {
    write_message(error_fd, WRITE_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace

// With a few processors every one of them is worth more at the steps than
// at reading ahead; with more, the reader thread has one of its own.
RunThreads split_threads(unsigned threads, bool streamed) {
  const bool reader = streamed && threads >= READER_THREAD_FROM;
  return {reader, reader ? threads - 1 : threads};
}

void prepare_process() {
  // A closed standard stream must not be taken by a file opened later: the
  // message meant for standard error would land in "recur.prc". Holding
  // 0 to 2 on /dev/null loses the message instead, as a closed stream would.
  int fd;
  while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= STDERR_FILENO) {
  }
  if (fd > STDERR_FILENO) ::close(fd);
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // Each thread's own heap reserves 64 MiB of address space, which a limit
  // on it (ulimit -v) may not have: under one, all threads share one heap.
  // Without one, each has its own: the shards' arrays, small while they
  // grow, come from the heap, and on one heap the threads queue for its lock.
  rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
    ::mallopt(M_ARENA_MAX, 1);
  }
}

unsigned thread_count() {
  unsigned threads = std::min(usable_processors(), MAX_THREADS);
  rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t allowed = limit.rlim_cur / ADDRESS_SPACE_PER_THREAD;
    threads = static_cast<unsigned>(
        std::clamp<rlim_t>(allowed, 1, rlim_t{threads}));
  }
  return threads;
}

int run(int directory_fd, int error_fd, ReadFunction read_function,
        unsigned threads) {
  const int input_fd = open_call_graph(directory_fd);
  ReportOpening report_opening(directory_fd, REPORT_FILE_NAME, input_fd);
  // An open left to its thread is tested once the calls are read.
  if (input_fd < 0 ||
      (!report_opening.in_background() && report_opening.failed())) {
    if (input_fd >= 0) ::close(input_fd);
    write_message(error_fd, OPEN_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  try {
    BlockInput input(input_fd, read_function);
    return analyse(input, report_opening, error_fd,
                   threads > 0 ? threads : thread_count());
  } catch (...) {
    // Memory ran out, in some thread: std::bad_alloc. Nothing else is
    // thrown but what the system's threads might on a system out of
    // resources, which is the same failure. A report that could not be
    // opened is the first failure all the same.
    write_message(error_fd, report_opening.failed() ? OPEN_FAILED_MESSAGE
                                                    : OUT_OF_MEMORY_MESSAGE);
    return EXIT_FAILED;
  }
}

}  // namespace recur
