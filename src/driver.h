// The run: open "call.grp" and "recur.prc", read every call into the table,
// mark the recursive procedures, write the report, close both files.
//
// Both opens are made before either is tested, so every run that gets this
// far creates or empties "recur.prc". Every failure ends in one message on
// the error output and EXIT_FAILED; only a whole report gives EXIT_OK.
#ifndef RECUR_DRIVER_H_
#define RECUR_DRIVER_H_

#include <cstddef>

#include "call_graph_file.h"

namespace recur {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

constexpr const char CALL_GRAPH_FILE_NAME[] = "call.grp";
constexpr const char REPORT_FILE_NAME[] = "recur.prc";

// More threads than this stop paying: the look-ups and the memory they
// wait on are shared.
constexpr unsigned MAX_THREADS = 16;

// From this many threads on, one of them reads a stream ahead while the
// others work.
constexpr unsigned READER_THREAD_FROM = 4;

// Each thread takes a stack and a share of the chunks in flight: under a
// limit on the address space, one thread for each this many bytes of it.
constexpr size_t ADDRESS_SPACE_PER_THREAD = size_t{32} << 20;

// The threads a run uses: one for each processor it may run on, up to
// MAX_THREADS and to what a limit on the address space allows.
unsigned thread_count();

// Opens "call.grp" in the directory directory_fd for reading: -1 when it
// cannot be opened or is a directory.
int open_call_graph(int directory_fd);

// How a run with this many threads reads: whether one thread reads ahead
// (only a stream: a file read in stretches is read by the pool), and the
// size of the pool for the other work.
struct RunThreads {
  bool reader_thread;
  unsigned pool_threads;
};
RunThreads split_threads(unsigned threads, bool streamed);

// Process-wide settings for every program of the tool, made once in main:
// descriptors 0 to 2 are held open (on /dev/null if closed), writes that
// fail (a file size limit, a pipe whose reader has gone) give errors
// instead of signals, and all threads share one heap.
void prepare_process();

// Runs the tool on the files of the directory directory_fd (AT_FDCWD for the
// working directory), writing any message to error_fd. Gives the exit status.
// Tests may read "call.grp" through read_function, and set the threads.
int run(int directory_fd, int error_fd, ReadFunction read_function = nullptr,
        unsigned threads = 0);

}  // namespace recur

#endif  // RECUR_DRIVER_H_
