// recur-import: reads the call graphs that compilers and tools write (GCC's
// -fcallgraph-info files, cflow's trees, DOT) and writes their calls to
// standard output in the form recur reads. See recur-import.1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "driver.h"
#include "import/calls_out.h"
#include "import/readers.h"
#include "output_stream.h"

namespace {

using namespace recur;

constexpr int kOk = 0;
constexpr int kFailed = 1;

constexpr char kUsage[] =
    "Usage: recur-import [--from FORMAT] FILE...\n"
    "Writes the calls of the call graphs in FILEs (- for standard input) to\n"
    "standard output, as recur reads them: recur-import *.ci > call.grp\n"
    "\n"
    "  -f, --from FORMAT  the FILEs' format, instead of telling it from each:\n"
    "                       gcc    GCC's -fcallgraph-info files (.ci)\n"
    "                       cflow  GNU cflow's output, default or POSIX\n"
    "                       dot    a Graphviz digraph, such as LLVM's\n"
    "                              opt -dot-callgraph writes\n"
    "                       calls  calls already, checked and passed on\n"
    "      --help         show this and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0, 1 if a FILE cannot be read or is not a call graph, or\n"
    "the calls cannot be written, 2 for a wrong command line.\n";

struct Options {
  std::optional<Format> from;
  std::vector<std::string> files;
};

int parse(int argc, char** argv, Options& options) {
  static const option kLong[] = {{"from", required_argument, nullptr, 'f'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = ::getopt_long(argc, argv, "f:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f':
        options.from = format_named(::optarg);
        if (!options.from) {
          std::fprintf(stderr,
                       "recur-import: unknown format '%s' (gcc, cflow, dot or "
                       "calls)\n",
                       ::optarg);
          return point_to_help("recur-import");
        }
        break;
      case 'h':
        return print_text(kUsage);
      case 'v':
        return print_text("recur-import (recur) " RECUR_VERSION "\n");
      default:  // getopt_long has said what was wrong
        return point_to_help("recur-import");
    }
  }
  for (int i = ::optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  if (options.files.empty()) {
    std::fputs("recur-import: no FILE given\n", stderr);
    return point_to_help("recur-import");
  }
  return -1;
}

// The whole file, or the reason it could not be read.
bool read_whole(const std::string& path, std::string& text, int& error) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    text.append(block, static_cast<size_t>(got));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return error == 0;
}

void say(const std::string& file, size_t line, const std::string& what) {
  if (line > 0) {
    std::fprintf(stderr, "recur-import: %s:%zu: %s\n", file.c_str(), line, what.c_str());
  } else {
    std::fprintf(stderr, "recur-import: %s: %s\n", file.c_str(), what.c_str());
  }
}

int import_all(const Options& options) {
  OutputStream out(STDOUT_FILENO);
  // recur can read no name without a byte of it (the empty name is one
  // that starts with a 0x00, which the calls do not hold).
  const CallSink write = [&](std::string_view caller, std::string_view callee) {
    if (caller.empty() || callee.empty()) {
      throw ImportError(0, "a call of or to a procedure without a name");
    }
    write_call(caller, callee, out);
  };
  CflowProgram cflow;
  for (const std::string& file : options.files) {
    if (out.stopped()) break;
    std::string text;
    int error = 0;
    if (!read_whole(file, text, error)) {
      say(file, 0, std::strerror(error));
      return kFailed;
    }
    const std::optional<Format> format = options.from ? options.from : sniff_format(text);
    if (!format) {
      say(file, 0, "not a call graph of GCC, cflow, DOT or calls");
      return kFailed;
    }
    try {
      switch (*format) {
        case Format::GCC:
          read_gcc_callgraph(text, write);
          break;
        case Format::CFLOW:
          cflow.add(text);
          break;
        case Format::DOT:
          read_dot(text, write);
          break;
        case Format::CALLS:
          check_calls(text);
          out.write(text);
          break;
      }
    } catch (const ImportError& fault) {
      say(file, fault.line(), fault.what());
      return kFailed;
    }
  }
  try {
    cflow.give_calls(write);
  } catch (const ImportError& fault) {
    say(options.files.back(), 0, fault.what());
    return kFailed;
  }
  if (!out.flush()) {
    std::fprintf(stderr, "recur-import: cannot write the calls: %s\n",
                 std::strerror(out.error_number()));
    return kFailed;
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  Options options;
  const int status = parse(argc, argv, options);
  if (status >= 0) return status;
  try {
    return import_all(options);
  } catch (const std::bad_alloc&) {
    std::fputs("recur-import: out of memory\n", stderr);
    return kFailed;
  } catch (const std::exception& fault) {  // a fault of ours, still no success
    std::fprintf(stderr, "recur-import: %s\n", fault.what());
    return kFailed;
  }
}
