// recur-stack: the worst-case stack of each entry point of a program, from
// the frame sizes and call graphs that GCC and clang write. See
// recur-stack.1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "command_line.h"
#include "driver.h"
#include "import/readers.h"
#include "input_error.h"
#include "names.h"
#include "output_stream.h"
#include "stack/object_code.h"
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
    "(.su) with a call graph that recur-import reads (LLVM's DOT, cflow); the\n"
    "object files (.o) beside them, or given, show calls made in assembly and\n"
    "the functions whose address the code takes. A directory: its .ci files.\n"
    "\n"
    "  -e, --entry NAME    an entry point (a thread's start, an interrupt\n"
    "                      handler), again for more; @FILE: a name a line; by\n"
    "                      default every function with a frame that nothing\n"
    "                      outside its knot calls\n"
    "      --entries registered\n"
    "                      main and every function whose address the object\n"
    "                      code takes and that no call reaches, with -e's\n"
    "  -a, --assume FILE   what the compiler cannot know, a line each:\n"
    "                        frame NAME BYTES, calls SITE NAME...,\n"
    "                        calls FUNCTION NAME..., depth NAME D,\n"
    "                        never CALLER CALLEE, entry NAME BYTES\n"
    "      --target T      x86-64 or arm, where no object file tells\n"
    "      --red-zone BYTES  below the stack pointer, once a path (x86-64: 128)\n"
    "      --root DIR      write the paths in names and sites beneath DIR (by\n"
    "                      default the current directory) relative to it\n"
    "      --json          write JSON instead of text\n"
    "      --dot           write the call graph beneath the entry points (the\n"
    "                      worst one when none is named) as a Graphviz digraph\n"
    "      --limit BYTES   status 1 if an entry point's worst case is over\n"
    "                      BYTES or not a complete bound\n"
    "      --limits FILE   NAME BYTES a line: those entry points, each held to\n"
    "                      its own limit\n"
    "      --help          show this and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Exit status: 0, 1 if a FILE cannot be read or is not in its format, or a\n"
    "limit is not met, 2 for a wrong command line.\n";

// What the command line asks for, kept as given: an item of entries may still be an @FILE, and
// names are looked up only once the graph is read. The optionals tell an option not given from a
// value of 0, which is a real limit or red zone.
struct Options {
  std::vector<std::string> entries;
  bool registered = false;
  std::vector<std::string> assumptions;
  bool json = false;
  bool dot = false;
  std::optional<uint64_t> limit;
  std::string limits;
  std::string target;
  std::string root;
  std::optional<uint64_t> red_zone;
  std::vector<std::string> files;
};

std::optional<uint64_t> number_of(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text, &end, 10);
  // strtoull takes a minus sign and wraps the number round, so "-1" is refused by its first
  // character. "12k" fails because text is left over, "" because no digit was read, and a number
  // over 64 bits by errno.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return std::nullopt;
  return number;
}

// An option's value refused: what it takes said, and --help pointed to.
int refused(const char* option, const char* takes) {
  std::fprintf(stderr, "recur-stack: %s takes %s, not '%s'\n", option, takes, ::optarg);
  return point_to_help("recur-stack");
}

// Returns -1 to go on, or the exit status to end with. --help, --version and a wrong option end
// the parse at once, so what follows them is not looked at. Given twice, --entry and --assume add
// to their lists, while an option with a single value keeps the last.
int parse(int argc, char** argv, Options& options) {
  // The letters in the last column only link a long option to its case below; "e:a:" lets just -e
  // and -a be written as short ones. The row of zeros ends the table for getopt_long.
  static const option kLong[] = {{"entry", required_argument, nullptr, 'e'},
                                 {"entries", required_argument, nullptr, 'E'},
                                 {"assume", required_argument, nullptr, 'a'},
                                 {"json", no_argument, nullptr, 'j'},
                                 {"dot", no_argument, nullptr, 'd'},
                                 {"limit", required_argument, nullptr, 'l'},
                                 {"limits", required_argument, nullptr, 'L'},
                                 {"target", required_argument, nullptr, 't'},
                                 {"red-zone", required_argument, nullptr, 'r'},
                                 {"root", required_argument, nullptr, 'R'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = ::getopt_long(argc, argv, "e:a:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'e':
        options.entries.emplace_back(::optarg);
        break;
      case 'E':
        if (std::strcmp(::optarg, "registered") != 0) return refused("--entries", "'registered'");
        options.registered = true;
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
      case 'l':
        options.limit = number_of(::optarg);
        if (!options.limit) return refused("--limit", "a number of bytes");
        break;
      case 'L':
        options.limits = ::optarg;
        break;
      case 't':
        if (std::strcmp(::optarg, "x86-64") != 0 && std::strcmp(::optarg, "arm") != 0) {
          return refused("--target", "x86-64 or arm");
        }
        options.target = ::optarg;
        break;
      case 'r':
        options.red_zone = number_of(::optarg);
        if (!options.red_zone) return refused("--red-zone", "a number of bytes");
        break;
      case 'R':
        options.root = ::optarg;
        break;
      case 'h':
        return print_text(kUsage);
      case 'v':
        return print_text("recur-stack (recur) " RECUR_VERSION "\n");
      default:
        return point_to_help("recur-stack");
    }
  }
  // By default getopt_long moves the operands behind the options as it goes, so files may stand
  // between options and are all found from optind on.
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

void warn(const std::string& what) { std::fprintf(stderr, "recur-stack: warning: %s\n", what.c_str()); }

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_file(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Each file into the graph, by its kind: a .su file's frames, or a call
// graph of GCC's, LLVM's DOT or cflow's; the object files given, and
// those beside a .ci or .su file, kept for later.
bool read_inputs(const Options& options, StackGraph& graph, std::vector<std::string>& objects) {
  graph.set_root(options.root);
  std::vector<std::string> files;
  if (!with_files_beneath("recur-stack", options.files, files)) return false;
  for (const std::string& file : files) {
    // Objects are left to read_objects, which looks their symbols up in the graph that the other
    // files build.
    if (ends_with(file, ".o")) {
      objects.push_back(file);
      continue;
    }
    std::string text;
    int error = 0;
    if (!read_whole_file(file, text, error)) {
      say(file, 0, std::strerror(error));
      return false;
    }
    try {
      if (ends_with(file, ".su")) {
        graph.add_su(text);
      } else {
        // The ending decides only for .o and .su; anything else is told by its content, so a .ci
        // file that holds no call graph is refused in spite of its name.
        const std::optional<Format> format = sniff_format(text);
        if (format == Format::GCC) {
          graph.add_gcc(text, file);
        } else if (format == Format::DOT || format == Format::CFLOW) {
          graph.add_calls_of(text, format == Format::CFLOW);
        } else {
          say(file, 0, "not a call graph (GCC .ci, DOT or cflow) nor a .su or .o file");
          return false;
        }
      }
    } catch (const ImportError& fault) {
      say(file, fault.line(), fault.what());
      return false;
    }
    if (ends_with(file, ".ci") || ends_with(file, ".su")) {
      // Both endings are three characters long, so "b/f.ci" and "b/f.su" both give "b/f.o". It is
      // added only if it is not in the list yet and not among the inputs themselves, where it may
      // come later: an object read twice would be counted twice.
      const std::string beside = file.substr(0, file.size() - 3) + ".o";
      if (is_file(beside) &&
          std::find(objects.begin(), objects.end(), beside) == objects.end() &&
          std::find(files.begin(), files.end(), beside) == files.end()) {
        objects.push_back(beside);
      }
    }
  }
  try {
    // Called after the last file and before anything is looked up in the graph. A fault here
    // belongs to no single file, so none is named.
    graph.finish();
  } catch (const std::runtime_error& fault) {
    std::fprintf(stderr, "recur-stack: %s\n", fault.what());
    return false;
  }
  return true;
}

bool read_text(const std::string& file, std::string& text) {
  int error = 0;
  if (read_whole_file(file, text, error)) return true;
  say(file, 0, std::strerror(error));
  return false;
}

// An entry point by name: the function, or NO_FUNCTION with a message:
// an error for -e NAME, a warning for a file's line, which serves every
// build.
uint32_t entry_named(const StackGraph& graph, const std::string& shown, const std::string& file,
                     size_t line) {
  std::string name;
  std::vector<uint32_t> found;
  // A name that cannot be unescaped leaves found empty and is reported as an unknown function.
  // Only a single match is returned; an ambiguous name is not settled by taking the first.
  if (unescape_shown(shown, name)) found = graph.functions_named(name);
  if (found.size() == 1) return found[0];
  std::string what = shown_name(name.empty() ? shown : name);
  if (found.empty()) {
    what = "no function " + what + (file.empty() ? " in the call graph" : " in this graph");
  } else {
    std::vector<std::string> names;
    for (const uint32_t f : found) names.push_back(shown_name(graph.name(f)));
    std::sort(names.begin(), names.end());
    what += " names several functions:";
    for (const std::string& one : names) what += " " + one;
  }
  if (file.empty()) {
    std::fprintf(stderr, "recur-stack: %s\n", what.c_str());
  } else {
    say(file, line, "warning: " + what);
  }
  return StackGraph::NO_FUNCTION;
}

// The entry points named: -e NAME, -e @FILE, and the names of --limits
// with their limits.
bool named_entries(const Options& options, const StackGraph& graph, std::vector<uint32_t>& entries,
                   std::unordered_map<uint32_t, uint64_t>& limits) {
  // Keeps the order given and drops a repeat, so a function named twice is analysed once.
  auto add = [&](uint32_t f) {
    if (std::find(entries.begin(), entries.end(), f) == entries.end()) entries.push_back(f);
  };
  for (const std::string& name : options.entries) {
    // A lone "@" is looked up as a name. In a file, a line whose name matches no single function
    // is skipped with a warning, while a line of two words ends the run.
    if (name.size() > 1 && name[0] == '@') {
      std::string text;
      const std::string file = name.substr(1);
      if (!read_text(file, text)) return false;
      bool good = true;
      for_each_line(text, [&](std::string_view line, size_t number) {
        const std::vector<std::string_view> words = words_of(line);
        // The lambda cannot stop for_each_line, so after a fault good makes it pass over the
        // remaining lines, and just the first fault is reported.
        if (!good || words.empty() || words[0][0] == '#') return;
        if (words.size() != 1) {
          say(file, number, "expected a name a line");
          good = false;
          return;
        }
        const uint32_t f = entry_named(graph, std::string(words[0]), file, number);
        if (f != StackGraph::NO_FUNCTION) add(f);
      });
      if (!good) return false;
      continue;
    }
    const uint32_t f = entry_named(graph, name, "", 0);
    if (f == StackGraph::NO_FUNCTION) return false;
    add(f);
  }
  if (options.limits.empty()) return true;
  std::string text;
  if (!read_text(options.limits, text)) return false;
  bool good = true;
  for_each_line(text, [&](std::string_view line, size_t number) {
    if (!good) return;
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0][0] == '#') return;
    uint64_t bytes = 0;
    if (words.size() != 2 || !decimal(words[1], bytes)) {
      say(options.limits, number, "expected 'NAME BYTES'");
      good = false;
      return;
    }
    const uint32_t f = entry_named(graph, std::string(words[0]), options.limits, number);
    if (f == StackGraph::NO_FUNCTION) return;
    // Functions with a limit of their own join the -e names in one list, so they count as named
    // and keep the default entry points from being added.
    add(f);
    // A function listed twice stays one entry point, and its last line sets the limit.
    limits[f] = bytes;
  });
  return good;
}

// Each entry point held to its limit: a line on standard error for each
// that is over it, not a complete bound or unbounded.
bool within_limits(const Options& options, const StackAnalysis& analysis,
                   const std::vector<EntryPoint>& results,
                   const std::unordered_map<uint32_t, uint64_t>& limits) {
  if (!options.limit && limits.empty()) return true;
  // With no entry point nothing was checked, and that must not count as a limit met.
  if (results.empty()) {
    std::fputs("recur-stack: error: no entry point to hold to a limit\n", stderr);
    return false;
  }
  bool within = true;
  for (const EntryPoint& entry : results) {
    const auto own = limits.find(entry.function);
    // A function's own limit goes before --limit: with --limit 4096 and a line "main 8192", main
    // passes at 5000 bytes and another entry point at 5000 does not. Without --limit, an entry
    // point that has no line of its own is not checked.
    if (own == limits.end() && !options.limit) continue;
    const uint64_t limit = own != limits.end() ? own->second : *options.limit;
    const std::string name = shown_name(analysis.graph().name(entry.function));
    std::string what;
    // The order of the tests picks the message. A figure over the limit fails even when
    // incomplete, since it is a lower bound ("at least"); one within the limit passes only when it
    // is complete. A figure equal to the limit is within it.
    if (!entry.bounded) {
      what = name + ": unbounded";
    } else if (entry.bytes > limit) {
      what = name + ": " + (entry.complete ? "" : "at least ") + std::to_string(entry.bytes) +
             " bytes, over its limit of " + std::to_string(limit);
    } else if (!entry.complete) {
      what = name + ": at least " + std::to_string(entry.bytes) + " bytes, not a complete bound";
    } else {
      continue;
    }
    std::fprintf(stderr, "recur-stack: error: %s\n", what.c_str());
    within = false;
  }
  return within;
}

// What the target adds to the frames: from the objects, --target, or
// x86-64, said once.
void set_target(const Options& options, const ObjectCode& code, Assumptions& assumptions) {
  // The machine of the object files overrules --target, which counts only when no object was read.
  bool arm = options.target == "arm";
  if (code.machine != ObjectCode::UNKNOWN) {
    arm = code.machine == ObjectCode::ARM;
  } else if (options.target.empty()) {
    std::fputs("recur-stack: note: x86-64 assumed (its red zone and return addresses counted); "
               "give --target or the object files\n", stderr);
  }
  // x86-64 gets a red zone of 128 bytes and 8 bytes for a return address, ARM gets 0 for both. A
  // --red-zone goes before either default, and a value of 0 turns the zone off.
  assumptions.red_zone = options.red_zone.value_or(arm ? 0 : 128);
  assumptions.return_address = arm ? 0 : 8;
  assumptions.zero_frame_is_naked = !arm;
  // files also counts objects without machine code, so a build made wholly with -flto gets the
  // next note and not this one.
  if (code.files == 0) {
    std::fputs("recur-stack: note: no object files: calls made in assembly cannot be seen\n", stderr);
  }
  if (code.without_code > 0) {
    std::fprintf(stderr, "recur-stack: note: %zu object files hold no machine code (-flto): not read\n",
                 code.without_code);
  }
  if (code.shared_sections > 0) {
    std::fprintf(stderr,
                 "recur-stack: note: %zu object files hold functions in one section: calls and "
                 "addresses within a section cannot be seen (build with -ffunction-sections)\n",
                 code.shared_sections);
  }
}

// The steps build on each other: the input files make the graph, the objects add functions and
// calls to it, and only then are the names in the assumption files, -e and --limits looked up. The
// analysis needs all of these, and a failure before it ends the run with no report.
int run(const Options& options) {
  StackGraph graph;
  std::vector<std::string> objects;
  if (!read_inputs(options, graph, objects)) return kFailed;
  ObjectCode code;
  try {
    code = read_objects(objects, graph);
  } catch (const InputError& fault) {
    std::fprintf(stderr, "recur-stack: %s\n", fault.what());
    return kFailed;
  }
  // Registered functions are found through the relocations in object files. Tested only after the
  // reading, as objects found beside the inputs count as well as those given.
  if (options.registered && code.files == 0) {
    std::fputs("recur-stack: --entries registered reads the object files, and none is given\n", stderr);
    return kFailed;
  }
  Assumptions assumptions;
  for (const std::string& file : options.assumptions) {
    std::string text;
    if (!read_text(file, text)) return kFailed;
    std::vector<LineWarning> warnings;
    try {
      read_assumptions(text, graph, assumptions, &warnings);
    } catch (const InputError& fault) {
      say(file, fault.line(), fault.what());
      return kFailed;
    }
    // Reached only when the whole file was read; a file with a fault shows the fault and not its
    // warnings.
    for (const LineWarning& warning : warnings) say(file, warning.line, "warning: " + warning.what);
  }
  std::vector<uint32_t> entries;
  std::unordered_map<uint32_t, uint64_t> limits;
  if (!named_entries(options, graph, entries, limits)) return kFailed;
  for (const std::string& warning : graph.warnings()) warn(warning);
  set_target(options, code, assumptions);
  WorkerPool pool(thread_count());
  const StackAnalysis analysis(graph, assumptions, pool);
  for (const std::string& warning : analysis.warnings()) warn(warning);
  // Taken before other entry points are added, so the first items of entries, this many, are those
  // that were named. With "-e a" and registered functions a and b the list becomes a, b and named
  // is 1.
  const size_t named = entries.size();
  if (options.registered) {
    for (const uint32_t f : analysis.registered_entries()) {
      if (std::find(entries.begin(), entries.end(), f) == entries.end()) entries.push_back(f);
    }
  } else if (entries.empty()) {
    entries = analysis.default_entries();
  }
  std::vector<EntryPoint> results = analysis.analyse_all(entries);
  // Relies on results standing in the order of entries, so it must come before the sort. In the
  // case of "-e a" above, a is marked NAMED and b REGISTERED.
  for (size_t i = 0; i < results.size(); ++i) {
    results[i].found = i < named                 ? EntryPoint::NAMED
                       : options.registered      ? EntryPoint::REGISTERED
                                                 : EntryPoint::DEFAULT;
  }
  sort_worst_first(analysis, results);
  // Checked on the full list, before --dot may cut it to one entry point. A limit that is not met
  // changes the exit status but does not hold the report back.
  const bool within = within_limits(options, analysis, results, limits);
  OutputStream out(STDOUT_FILENO);
  if (options.json) {
    write_json(analysis, results, out);
  } else if (options.dot) {
    // The named entry points, or the worst one.
    if (named == 0 && results.size() > 1) results.resize(1);
    // After the sort the first result is the worst, and so the one kept when nothing was named,
    // with --entries registered too.
    write_stack_dot(analysis, results, out);
  } else {
    write_text(analysis, results, out);
  }
  // A report that could not be written gives kFailed even where the limits are met.
  if (!out.flush()) {
    std::fprintf(stderr, "recur-stack: cannot write: %s\n", std::strerror(out.error_number()));
    return kFailed;
  }
  return within ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  Options options;
  const int status = parse(argc, argv, options);
  if (status >= 0) return status;
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is caught ahead of its base, std::exception, and answered with a fixed
    // string, so that the message itself needs no string built.
    std::fputs("recur-stack: out of memory\n", stderr);
    return kFailed;
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "recur-stack: %s\n", fault.what());
    return kFailed;
  }
}
