// recur-stack: the worst-case stack of each entry point of a program, from
// the frame sizes and call graphs that GCC and clang write. See
// recur-stack.1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "cycles/cycle_output.h"
#include "input_error.h"
#include "driver.h"
#include "import/readers.h"
#include "output_stream.h"
#include "stack/stack_graph.h"
#include "stack/stack_output.h"
#include "stack/worst_case.h"
#include "text_file.h"
#include "worker_pool.h"

namespace {

using namespace recur;

constexpr int kOk = 0;
constexpr int kFailed = 1;

constexpr char kUsage[] =
    "Usage: recur-stack [OPTION]... FILE...\n"
    "Writes the worst-case stack of each entry point of a program, from GCC's\n"
    "gcc -fcallgraph-info=su files (.ci), or from clang's -fstack-usage files\n"
    "(.su) with a call graph that recur-import reads (LLVM's DOT, cflow).\n"
    "\n"
    "  -e, --entry NAME    an entry point (a thread's start, an interrupt\n"
    "                      handler), again for more; by default every function\n"
    "                      with a frame that nothing outside its knot calls\n"
    "  -a, --assume FILE   what the compiler cannot know, a line each:\n"
    "                        frame NAME BYTES, calls SITE NAME..., depth NAME D\n"
    "      --json          write JSON instead of text\n"
    "      --dot           write the call graph beneath the entry points (the\n"
    "                      worst one when none is named) as a Graphviz digraph\n"
    "      --limit BYTES   status 1 if an entry point's worst case is over\n"
    "                      BYTES or not a complete bound\n"
    "      --help          show this and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Exit status: 0, 1 if a FILE cannot be read or is not in its format, or\n"
    "--limit is not met, 2 for a wrong command line.\n";

// What the command line asked for. limited is kept apart from limit so that --limit 0 differs from
// no limit at all.
struct Options {
  std::vector<std::string> entries;
  std::vector<std::string> assumptions;
  bool json = false;
  bool dot = false;
  bool limited = false;
  uint64_t limit = 0;
  std::vector<std::string> files;
};

// Gives -1 when the run should go on, otherwise the exit status for main to return at once. --help
// and --version return as soon as they are met, so a mistake further along the line is not looked
// at.
int parse(int argc, char** argv, Options& options) {
  static const option kLong[] = {{"entry", required_argument, nullptr, 'e'},
                                 {"assume", required_argument, nullptr, 'a'},
                                 {"json", no_argument, nullptr, 'j'},
                                 {"dot", no_argument, nullptr, 'd'},
                                 {"limit", required_argument, nullptr, 'l'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  // Only e and a have short forms. The other letters are just the values that the long options
  // return, so -j on its own ends in the default case.
  while ((c = ::getopt_long(argc, argv, "e:a:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'e':
        options.entries.emplace_back(::optarg);
        break;
      case 'a':
        options.assumptions.emplace_back(::optarg);
        break;
      case 'j':
        options.json = true;
        break;
      case 'd':
        options.dot = true;
        break;
      case 'l': {
        char* end = nullptr;
        // strtoull tells of an overflow through errno and does not clear it on success, so an
        // older value would look like a failure.
        errno = 0;
        const unsigned long long limit = std::strtoull(::optarg, &end, 10);
        // For "abc" nothing is converted and end stays at the start; for "64k" it stops at the k.
        // The minus sign is refused separately because strtoull accepts it and wraps the value: -1
        // would become the largest limit there is.
        if (errno != 0 || end == ::optarg || *end != '\0' || ::optarg[0] == '-') {
          std::fprintf(stderr, "recur-stack: --limit takes a number of bytes, not '%s'\n", ::optarg);
          return point_to_help("recur-stack");
        }
        options.limited = true;
        options.limit = limit;
        break;
      }
      case 'h':
        return print_text(kUsage);
      case 'v':
        return print_text("recur-stack (recur) " RECUR_VERSION "\n");
      default:
        return point_to_help("recur-stack");
    }
  }
  // By default getopt_long moves the operands behind the options, so files may also stand before
  // or between them.
  for (int i = ::optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  if (options.files.empty()) {
    std::fputs("recur-stack: no FILE given\n", stderr);
    return point_to_help("recur-stack");
  }
  if (options.json && options.dot) {
    std::fputs("recur-stack: --json or --dot, not both\n", stderr);
    return point_to_help("recur-stack");
  }
  return -1;
}

void say(const std::string& file, size_t line, const std::string& what) {
  report_fault("recur-stack", file, line, what);
}

// The size is compared first: for a shorter string the subtraction would wrap round and compare
// would throw std::out_of_range.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each file into the graph, by its kind: a .su file's frames, or a call
// graph of GCC's, LLVM's DOT or cflow's.
bool read_inputs(const Options& options, StackGraph& graph) {
  // Stops at the first file that fails. The fault has been reported by then, so the caller needs
  // only the status.
  for (const std::string& file : options.files) {
    std::string text;
    int error = 0;
    if (!read_whole_file(file, text, error)) {
      say(file, 0, std::strerror(error));
      return false;
    }
    try {
      // A .su file is known by its name and is never sniffed; for the others the content decides,
      // whatever they are called.
      if (ends_with(file, ".su")) {
        graph.add_su(text);
        continue;
      }
      // An empty optional equals no Format, so text that is not recognised falls through to the
      // last branch, together with formats that are known but not accepted here.
      const std::optional<Format> format = sniff_format(text);
      if (format == Format::GCC) {
        graph.add_gcc(text);
      } else if (format == Format::DOT || format == Format::CFLOW) {
        graph.add_calls_of(text, format == Format::CFLOW);
      } else {
        say(file, 0, "not a call graph (GCC .ci, DOT or cflow) nor a .su file");
        return false;
      }
    } catch (const ImportError& fault) {
      say(file, fault.line(), fault.what());
      return false;
    }
  }
  try {
    // Called once, after the last file has been added. A fault found here is put under the last
    // file's name; back() is valid because parse refuses an empty list.
    graph.finish();
  } catch (const ImportError& fault) {
    say(options.files.back(), fault.line(), fault.what());
    return false;
  }
  return true;
}

// The order of the steps matters: the graph is finished before the assumptions are read against
// it, and the analysis is built from both. Every failure on the way returns before anything is
// written to standard output.
int run(const Options& options) {
  StackGraph graph;
  if (!read_inputs(options, graph)) return kFailed;
  Assumptions assumptions;
  // The files are read in the order given, into one set of assumptions.
  for (const std::string& file : options.assumptions) {
    std::string text;
    int error = 0;
    if (!read_whole_file(file, text, error)) {
      say(file, 0, std::strerror(error));
      return kFailed;
    }
    try {
      read_assumptions(text, graph, assumptions);
    } catch (const InputError& fault) {
      say(file, fault.line(), fault.what());
      return kFailed;
    }
  }
  WorkerPool pool(thread_count());
  const StackAnalysis analysis(graph, assumptions, pool);
  std::vector<uint32_t> entries;
  // One unknown name ends the run, even if the other names are found.
  for (const std::string& name : options.entries) {
    const uint32_t f = graph.function(name);
    if (f == StackGraph::NO_FUNCTION) {
      std::fprintf(stderr, "recur-stack: no function %s in the call graph\n", shown_name(name).c_str());
      return kFailed;
    }
    entries.push_back(f);
  }
  if (options.entries.empty()) entries = analysis.default_entries();
  std::vector<EntryPoint> results = analysis.analyse_all(entries);
  // Sorted before the output is chosen, since --dot without named entry points keeps only the
  // first result, which has to be the worst.
  sort_worst_first(analysis, results);
  OutputStream out(STDOUT_FILENO);
  if (options.json) {
    write_json(analysis, results, out);
  } else if (options.dot) {
    // The named entry points, or the worst one.
    if (options.entries.empty() && results.size() > 1) results.resize(1);
    write_stack_dot(analysis, results, out);
  } else {
    write_text(analysis, results, out);
  }
  // The output is flushed before the limit is looked at, so a report that breaks the limit is
  // still written whole.
  if (!out.flush()) {
    std::fprintf(stderr, "recur-stack: cannot write: %s\n", std::strerror(out.error_number()));
    return kFailed;
  }
  if (options.limited) {
    for (const EntryPoint& entry : results) {
      // With --limit 1024, an entry point of 1024 bytes passes and one of 1025 fails. One that is
      // incomplete or unbounded fails however small its bytes, because that figure is then no
      // upper bound.
      if (!entry.complete || !entry.bounded || entry.bytes > options.limit) return kFailed;
    }
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  Options options;
  const int status = parse(argc, argv, options);
  // 0 counts as final too, so that --help can end the run with success.
  if (status >= 0) return status;
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it. The text is a
    // constant, so reporting it builds no string.
    std::fputs("recur-stack: out of memory\n", stderr);
    return kFailed;
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "recur-stack: %s\n", fault.what());
    return kFailed;
  }
}
