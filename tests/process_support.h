// Running the built programs in a fresh directory and catching what they
// leave: the exit status, standard error and standard output as bytes, and
// "recur.prc".
#ifndef RECUR_TESTS_PROCESS_SUPPORT_H_
#define RECUR_TESTS_PROCESS_SUPPORT_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace recur::testing {

// What a standard stream of the program is: a file the test reads after,
// a pipe it reads as it goes, a raw terminal, closed (standard input is
// then closed too), a pipe whose reader has gone, or /dev/full.
enum class Stream { kFile, kPipe, kTerminal, kClosed, kGonePipe, kFull };

struct RunOptions {
  std::vector<std::string> arguments;
  rlim_t address_space = RLIM_INFINITY;
  rlim_t file_size = RLIM_INFINITY;
  // How many descriptors the program may open beyond those it starts with.
  rlim_t free_descriptors = RLIM_INFINITY;
  Stream error = Stream::kFile;
  Stream output = Stream::kFile;
  mode_t umask = 022;
  std::string input;  // the bytes on standard input
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string error;
  std::string output;
  std::optional<std::string> report;  // none when no file, or not a file
};

Outcome run_program(const char* binary, const TempDir& dir,
                    const RunOptions& options = {});
// The same with these arguments and nothing else set.
inline Outcome run_with(const char* binary, const TempDir& dir,
                        std::vector<std::string> arguments) {
  RunOptions options;
  options.arguments = std::move(arguments);
  return run_program(binary, dir, options);
}

}  // namespace recur::testing

#endif  // RECUR_TESTS_PROCESS_SUPPORT_H_
