// recur-cycles: why the procedures of a call graph are recursive. Reads
// "call.grp" in the working directory as recur does and writes, to standard
// output, its knots or, for the names it is given, a shortest cycle through
// each; --dot writes the same as a Graphviz digraph. See recur-cycles.1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "cycles/cycle_output.h"
#include "command_line.h"
#include "cycles/knots.h"
#include "driver.h"
#include "output_stream.h"
#include "procedure_table.h"
#include "recursion.h"
#include "report_file.h"
#include "table_builder.h"
#include "worker_pool.h"

namespace {

using namespace recur;

constexpr char kUsage[] =
    "Usage: recur-cycles [--dot] [NAME...]\n"
    "Shows why the procedures in call.grp are recursive.\n"
    "\n"
    "Without names, writes every knot of the call graph (procedures that\n"
    "reach each other, or one that calls itself), a line each: its number of\n"
    "procedures, a colon and its names. With names, writes a shortest cycle\n"
    "through each, or says that it is not recursive or not there.\n"
    "\n"
    "  --dot      write a Graphviz digraph instead: recur-cycles --dot | dot -Tsvg\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0, or 1 if a name is not there or call.grp cannot be read,\n"
    "2 for a wrong command line.\n";

struct Options {
  bool dot = false;
  std::vector<std::string> names;
};

// -1 to go on, or the exit status.
int parse(int argc, char** argv, Options& options) {
  static const option kLong[] = {{"dot", no_argument, nullptr, 'd'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = ::getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.dot = true;
        break;
      case 'h':
        return print_text(kUsage);
      case 'v':
        return print_text("recur-cycles (recur) " RECUR_VERSION "\n");
      default:  // getopt_long has said what was wrong
        return point_to_help("recur-cycles");
    }
  }
  for (int i = ::optind; i < argc; ++i) options.names.emplace_back(argv[i]);
  return -1;
}

int show(const Options& options, ProcedureTable& table, WorkerPool& pool,
         OutputStream& out) {
  PageArray<ProcedureId> components;
  components.resize(table.procedure_count());
  mark_all(table, pool, components.data());
  const Knots knots = find_knots(table, components.data(), &pool);
  int status = EXIT_OK;
  if (options.names.empty()) {
    if (options.dot) {
      std::vector<size_t> all(knots.count());
      for (size_t k = 0; k < all.size(); ++k) all[k] = k;
      write_dot(table, components.data(), knots, all, {}, {}, out);
    } else {
      write_knots(table, knots, out);
    }
    return status;
  }
  CycleFinder finder(table, components.data());
  std::vector<std::vector<ProcedureId>> cycles;
  std::vector<std::string> verdicts;
  for (const std::string& name : options.names) {
    if (out.stopped()) break;
    const ProcedureId p = table.lookup(name);
    std::vector<ProcedureId> cycle;
    if (p == NO_PROCEDURE) {
      status = EXIT_FAILED;
      verdicts.push_back(shown_name(name) + ": no such procedure");
    } else {
      cycle = finder.shortest_cycle(p);
      if (cycle.empty()) verdicts.push_back(shown_name(name) + ": not recursive");
    }
    if (!options.dot) {
      if (!cycle.empty()) {
        write_cycle(table, cycle, out);
      } else {
        out.write(verdicts.back());
        out.put('\n');
      }
    } else if (!cycle.empty()) {
      cycles.push_back(std::move(cycle));
    }
  }
  if (options.dot) {
    // The knots of the named procedures, each once, in knot order.
    std::unordered_set<ProcedureId> wanted;
    for (const auto& cycle : cycles) wanted.insert(components.data()[cycle[0]]);
    std::vector<size_t> which;
    for (size_t k = 0; k < knots.count(); ++k) {
      if (wanted.count(components.data()[knots.members[knots.start[k]]])) {
        which.push_back(k);
      }
    }
    write_dot(table, components.data(), knots, which, cycles, verdicts, out);
  }
  return status;
}

int run_cycles(const Options& options) {
  const int fd = open_call_graph(AT_FDCWD);
  if (fd < 0) {
    write_message(STDERR_FILENO, OPEN_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  try {
    BlockInput input(fd);
    const RunThreads split = split_threads(thread_count());
    BuildOptions build;
    build.reader_thread = split.reader_thread;
    build.keep_lookups = !options.names.empty();
    WorkerPool pool(split.pool_threads);
    ProcedureTable table;
    if (!read_calls(input, table, pool, build)) {
      write_message(STDERR_FILENO, READ_FAILED_MESSAGE);
      return EXIT_FAILED;
    }
    input.close();
    OutputStream out(STDOUT_FILENO);
    const int status = show(options, table, pool, out);
    if (!out.flush()) {
      write_message(STDERR_FILENO, WRITE_FAILED_MESSAGE);
      return EXIT_FAILED;
    }
    return status;
  } catch (...) {  // memory ran out (see driver.cc)
    write_message(STDERR_FILENO, OUT_OF_MEMORY_MESSAGE);
    return EXIT_FAILED;
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  Options options;
  const int status = parse(argc, argv, options);
  if (status >= 0) return status;
  return run_cycles(options);
}
