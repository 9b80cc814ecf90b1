/*
 * Runs a program as a child process with chosen standard streams and resource limits, then
 * collects what it leaves. Input and captured output pass through fixed-name files in the given
 * directory, or through a pipe or terminal that the parent drains while the child runs. The parent
 * drops its copies of the program's ends before reading, since end of input arrives only once
 * every writer has closed. Files are read back after the child has been waited for, when their
 * contents are complete.
 */
#include "process_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

namespace recur::testing {

namespace {

// The two ends of a stream: the program's, and the test's where it reads
// as the program writes (a pipe, a terminal).
struct Ends {
  int program = -1;
  int test = -1;
};

// A program end still at -1 tells the caller that opening failed. The test end stays -1 for
// streams that are not read live.
Ends open_stream(Stream stream, const std::string& path, int fallback) {
  Ends ends;
  switch (stream) {
    case Stream::kFile:
      ends.program = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Stream::kClosed:
      ends.program = ::dup(fallback);  // a placeholder, closed in the child
      break;
    case Stream::kFull:
      ends.program = ::open("/dev/full", O_WRONLY);
      break;
    case Stream::kPipe: {
      int fds[2];
      // pipe() gives the read end first, so fds[1] goes to the program and fds[0] to the test.
      if (::pipe(fds) == 0) ends = {fds[1], fds[0]};
      break;
    }
    case Stream::kGonePipe: {
      int fds[2];
      if (::pipe(fds) == 0) {
        ::close(fds[0]);
        // With the read end closed before the fork, the program's first write raises SIGPIPE, or
        // fails with EPIPE if that signal is ignored.
        ends.program = fds[1];
      }
      break;
    }
    case Stream::kTerminal: {
      // A raw terminal, so that its own line discipline adds no CR.
      ends.test = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (ends.test < 0 || ::grantpt(ends.test) != 0 || ::unlockpt(ends.test) != 0) {
        break;
      }
      ends.program = ::open(::ptsname(ends.test), O_RDWR | O_NOCTTY);
      termios mode;
      if (ends.program >= 0 && ::tcgetattr(ends.program, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(ends.program, TCSANOW, &mode);
      }
      break;
    }
  }
  return ends;
}

// Reads until every writer has gone (EOF on a pipe, EIO on a terminal).
std::string read_all_from(int fd) {
  std::string bytes;
  char block[4096];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) {
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

Outcome run_program(const char* binary, const TempDir& dir,
                    const RunOptions& options) {
  const std::string error_path = dir.file("stderr.out");
  const std::string output_path = dir.file("stdout.out");
  const std::string input_path = dir.file("stdin.in");
  write_file(input_path, options.input);
  const Ends error = open_stream(options.error, error_path, STDERR_FILENO);
  const Ends output = open_stream(options.output, output_path, STDOUT_FILENO);
  // The default Outcome has status -1, which no run that reached the fork and was waited for can
  // give.
  if (error.program < 0 || output.program < 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A relative binary path is resolved after this change of directory. Failure here shows as
    // status 120, a failed execv as 127.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    ::umask(options.umask);
    const int input_fd = ::open(input_path.c_str(), O_RDONLY);
    ::dup2(input_fd, STDIN_FILENO);
    ::dup2(output.program, STDOUT_FILENO);
    ::dup2(error.program, STDERR_FILENO);
    if (options.error == Stream::kClosed) {
      ::close(STDIN_FILENO);
      ::close(STDERR_FILENO);
    }
    if (options.output == Stream::kClosed) ::close(STDOUT_FILENO);
    // The dup2 copies are what the program uses. Leftover originals would survive execv and also
    // push up the lowest free number measured below.
    for (const int fd : {error.program, error.test, output.program, output.test,
                         input_fd}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    if (options.address_space != RLIM_INFINITY) {
      const rlimit limit{options.address_space, options.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size != RLIM_INFINITY) {
      const rlimit limit{options.file_size, options.file_size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.free_descriptors != RLIM_INFINITY) {
      // Descriptors are numbered from the lowest free one; the limit bounds
      // the numbers.
      const int lowest_free = ::dup(STDIN_FILENO);
      ::close(lowest_free);
      // If the lowest free descriptor is 3 and 2 are allowed, the bound is 5: the program can open
      // 3 and 4, and the next open fails.
      const rlim_t bound = static_cast<rlim_t>(lowest_free) + options.free_descriptors;
      const rlimit limit{bound, bound};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : options.arguments) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(binary, argv.data());
    ::_exit(127);
  }
  ::close(error.program);
  ::close(output.program);
  Outcome outcome;
  // One stream read as it goes at most: a test never pipes both.
  if (output.test >= 0) {
    outcome.output = read_all_from(output.test);
    ::close(output.test);
  }
  if (error.test >= 0) {
    outcome.error = read_all_from(error.test);
    ::close(error.test);
  }
  // Waiting before the reads could hang, as a child blocked on a full pipe never exits.
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A child killed by SIGKILL, signal 9, gives 137.
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                          : 128 + WTERMSIG(wait_status);
  if (options.error == Stream::kFile) outcome.error = read_file(error_path);
  if (options.output == Stream::kFile) outcome.output = read_file(output_path);
  // Streams that were not files have nothing to remove, which remove() accepts. The report is not
  // deleted, so a later run in the same directory starts with it present.
  for (const std::string& path : {error_path, output_path, input_path}) {
    std::filesystem::remove(path);
  }
  const std::string report_path = dir.file("recur.prc");
  if (std::filesystem::is_regular_file(report_path)) {
    outcome.report = read_file(report_path);
  }
  return outcome;
}

}  // namespace recur::testing
