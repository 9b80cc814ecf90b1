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

#include "cycles/allow_list.h"
#include "cycles/call_sites.h"
#include "cycles/check_output.h"
#include "cycles/cycle_output.h"
#include "input_error.h"
#include "command_line.h"
#include "cycles/knots.h"
#include "cycles/reading_stop.h"
#include "cycles/resolved_calls.h"
#include "text_file.h"
#include "driver.h"
#include "output_stream.h"
#include "procedure_table.h"
#include "recursion.h"
#include "report_file.h"
#include "table_builder.h"
#include "worker_pool.h"

namespace {

using namespace recur;

// The options named here are kept in step with kLong in parse by hand; nothing checks that they
// agree.
constexpr char kUsage[] =
    "Usage: recur-cycles [OPTION]... [--] [NAME...]\n"
    "       recur-cycles --check [--allow FILE] [--sites FILE] [--sarif]\n"
    "Shows why the procedures in call.grp are recursive.\n"
    "\n"
    "Without names, writes every knot of the call graph (procedures that\n"
    "reach each other, or one that calls itself), a line each: its number of\n"
    "procedures, a colon and its names. With names, writes a shortest cycle\n"
    "through each, or says that it is not recursive or not there. A NAME that\n"
    "is no procedure's but ends one FILE:NAME (a static function) answers for\n"
    "it. -- ends the options, so that a NAME may start with '-'.\n"
    "\n"
    "  --dot       write a Graphviz digraph instead: recur-cycles --dot | dot -Tsvg;\n"
    "              with names, only their cycles and the calls among them\n"
    "  --whole     with --dot, draw each knot whole, however large\n"
    "  --demangle  show C++ names demangled\n"
    "  --resolved FILE  add the calls through pointers that recur-import\n"
    "              --resolved wrote; knots that only they make are marked\n"
    "  --system    show the knots of the C++ standard library's own functions too\n"
    "  --sites FILE  show each call of a cycle with its site, from FILE as\n"
    "              recur-import --sites writes it\n"
    "  --check     for each knot, a diagnostic as compilers write them, at the call\n"
    "              that closes a shortest cycle; status 1 if a knot is not accepted\n"
    "  --allow FILE  the knots accepted, as recur-cycles writes them (N: names)\n"
    "  --sarif     the check as a SARIF 2.1.0 log instead\n"
    "  --help      show this and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0, or 1 if a name is not there or names several procedures,\n"
    "a knot is not accepted (--check, --sarif), or a file cannot be read, 2 for\n"
    "a wrong command line.\n";

// An empty path counts as an option not given, throughout the program.
struct Options {
  bool dot = false;
  bool whole = false;
  bool system = false;
  bool check = false;
  bool sarif = false;
  std::string sites;  // files, where given
  std::string allow;
  std::string resolved;  // recur-import --resolved's file, where given
  NameStyle style;
  std::vector<std::string> names;
};

// -1 to go on, or the exit status.
int parse(int argc, char** argv, Options& options) {
  // The letters only link a row to its case in the switch: the short option string passed to
  // getopt_long is empty, so -d is not accepted for --dot. The row of zeros ends the table.
  static const option kLong[] = {{"dot", no_argument, nullptr, 'd'},
                                 {"whole", no_argument, nullptr, 'w'},
                                 {"demangle", no_argument, nullptr, 'm'},
                                 {"system", no_argument, nullptr, 's'},
                                 {"sites", required_argument, nullptr, 'S'},
                                 {"check", no_argument, nullptr, 'c'},
                                 {"allow", required_argument, nullptr, 'a'},
                                 {"sarif", no_argument, nullptr, 'j'},
                                 {"resolved", required_argument, nullptr, 'r'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = ::getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.dot = true;
        break;
      case 'w':
        options.whole = true;
        break;
      case 'm':
        options.style.demangle = true;
        break;
      case 's':
        options.system = true;
        break;
      case 'S':
        options.sites = ::optarg;
        break;
      case 'c':
        options.check = true;
        break;
      case 'a':
        options.allow = ::optarg;
        break;
      case 'r':
        options.resolved = ::optarg;
        break;
      case 'j':
        options.sarif = true;
        break;
      case 'h':
        // Leaves at once, so the rules on combined options below are not applied when help or the
        // version is asked for.
        return print_text(kUsage);
      case 'v':
        return print_text("recur-cycles (recur) " RECUR_VERSION "\n");
      default:  // getopt_long has said what was wrong
        return point_to_help("recur-cycles");
    }
  }
  // From optind on stand the arguments that are no options, including any after "--" that start
  // with '-'.
  for (int i = ::optind; i < argc; ++i) options.names.emplace_back(argv[i]);
  // --sarif implies the check, so it need not be given together with --check.
  const bool checks = options.check || options.sarif;
  if (checks && (options.dot || !options.names.empty())) {
    std::fputs("recur-cycles: --check and --sarif take no names and no --dot\n", stderr);
    return point_to_help("recur-cycles");
  }
  // Refused rather than ignored, since outside the check no knot is compared with the allow file.
  if (!options.allow.empty() && !checks) {
    std::fputs("recur-cycles: --allow goes with --check or --sarif\n", stderr);
    return point_to_help("recur-cycles");
  }
  return -1;
}

void say(const std::string& file, const InputError& fault) {
  report_fault("recur-cycles", file, fault.line(), fault.what());
}

// The procedure a name given answers for: its own, or the one FILE:NAME
// of that name; candidates holds them when there are several.
// The procedures a name that a user wrote names, by names.h's rules.
NameFinder finder_of(const ProcedureTable& table) {
  // Both lambdas hold the table by reference, so it must outlive the finder. The second needs a
  // table that can still look names up, which run_cycles arranges through keep_lookups.
  return NameFinder(
      table.procedure_count(), [&table](uint32_t p) { return table.name(p); },
      [&table](std::string_view name) {
        // The table and the finder each have their own value for "not there"; one is turned into
        // the other here.
        const ProcedureId p = table.lookup(name);
        return p == NO_PROCEDURE ? NameFinder::NONE : p;
      });
}

// The caller tells three outcomes apart by both results: an id with candidates empty is the
// answer, NO_PROCEDURE with candidates empty means no such name, and NO_PROCEDURE with several
// candidates means the name is ambiguous.
ProcedureId find_named(const NameFinder& finder, const std::string& name,
                       std::vector<ProcedureId>& candidates) {
  const std::vector<uint32_t> found = finder.find(name);
  candidates.assign(found.begin(), found.end());
  if (candidates.size() == 1) {
    candidates.clear();
    return found[0];
  }
  return NO_PROCEDURE;
}

// The knots shown: all but the standard library's own, unless asked.
std::vector<size_t> knots_shown(const ProcedureTable& table, const Knots& knots,
                                bool system) {
  std::vector<size_t> which;
  size_t left_out = 0;
  for (size_t k = 0; k < knots.count(); ++k) {
    // With --system this starts false, so the inner loop does not run and the knot is kept.
    // Otherwise one name that is not the library's is enough to keep it: a user's comparison
    // function in a knot with std:: functions is still shown.
    bool all_system = !system;
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1] && all_system; ++i) {
      all_system = system_name(table.name(knots.members[i]));
    }
    if (all_system) {
      ++left_out;
    } else {
      which.push_back(k);
    }
  }
  if (left_out > 0) {
    // Goes to standard error, so that the knots on standard output can be read by a program.
    std::fprintf(stderr,
                 "recur-cycles: %zu knot%s of the C++ standard library's own functions "
                 "left out (--system shows them)\n",
                 left_out, left_out == 1 ? "" : "s");
  }
  return which;
}

// The sites of the calls of the cycles, where a sites file is given.
bool read_sites(const Options& options, const ProcedureTable& table, WorkerPool& pool,
                CallSites& sites) {
  // No file is a success with nothing read. The callers register the calls they want in sites
  // before they come here.
  if (options.sites.empty()) return true;
  try {
    sites.read(options.sites, table, &pool);
    return true;
  } catch (const InputError& fault) {
    say(options.sites, fault);
    return false;
  }
}

// Where a knot that is not accepted outgrew an allow line (the line with
// the most of its members, and none else): the members the line lacks,
// and the calls within the knot that touch them.
void outgrown(const ProcedureTable& table, const Knots& knots, size_t k, AllowList& allowed,
              KnotFinding& finding) {
  std::unordered_set<std::string_view> line_names;
  // Gives the number of the line chosen, or 0 for none, and fills line_names with that line's
  // names.
  const size_t line = allowed.outgrown(
      [&, k](const std::unordered_set<std::string>& names) {
        size_t within = 0;
        for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
          within += names.count(table.name(knots.members[i]));
        }
        // A line counts only if every name on it is in the knot. For the knot a b c, the line "a
        // b" scores 2, while "a x" finds one of its two names and scores 0.
        return within == names.size() ? within : 0;
      },
      line_names);
  if (line == 0) return;
  finding.grown_line = line;
  std::unordered_set<ProcedureId> members;
  for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
    const ProcedureId p = knots.members[i];
    members.insert(p);
    // What the line does not name is what the knot has gained since the line was written for it.
    if (line_names.count(table.name(p)) == 0) finding.new_members.push_back(p);
  }
  std::unordered_set<ProcedureId> fresh(finding.new_members.begin(), finding.new_members.end());
  for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
    const ProcedureId from = knots.members[i];
    for (const ProcedureId to : table.calls(from)) {
      // Both ends must be in the knot and at least one must be new. With the line "a b" and the
      // knot a b c, the calls b -> c and c -> a are kept and a -> b is not.
      if (members.count(to) > 0 && (fresh.count(from) > 0 || fresh.count(to) > 0)) {
        finding.new_calls.emplace_back(from, to);
      }
    }
  }
  // The table can hold the same call twice. Sorting by caller id, then callee id, brings repeats
  // together for unique and also settles which call comes first, the one the finding is located
  // at.
  std::sort(finding.new_calls.begin(), finding.new_calls.end());
  finding.new_calls.erase(std::unique(finding.new_calls.begin(), finding.new_calls.end()),
                          finding.new_calls.end());
}

// The calls of call.grp with those that recur-import resolved: which knot
// of the calls alone each procedure is in, so that a knot that exists
// only through resolved calls is told apart.
struct Resolution {
  // Stays false without --resolved; then no knot is marked as made by resolved calls.
  bool given = false;
  std::vector<size_t> direct_knot;       // by procedure of call.grp: SIZE_MAX for none
  std::vector<uint32_t> direct_size;     // by knot of call.grp
  // The ids are those of the combined table, so they may lie beyond the end of direct_knot.
  struct Call {
    ProcedureId from;
    ProcedureId to;
    std::string site;
    bool by_class;
  };
  std::vector<Call> calls;

  // Whether knot k of the whole graph is no knot of call.grp alone.
  bool only_through_resolved(const Knots& knots, size_t k) const {
    if (!given) return false;
    const ProcedureId first = knots.members[knots.start[k]];
    // A first member that only the resolved file brought in, or that is in no knot of call.grp,
    // settles the question without a look at the others.
    if (first >= direct_knot.size() || direct_knot[first] == SIZE_MAX) return true;
    const size_t d = direct_knot[first];
    // Equal size together with every member in d means the two knots are the same set. If a and b
    // form a knot in call.grp and a resolved call draws in c, the sizes are 2 and 3, and the
    // larger knot counts as made by resolved calls.
    if (direct_size[d] != knots.start[k + 1] - knots.start[k]) return true;
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      const ProcedureId p = knots.members[i];
      if (p >= direct_knot.size() || direct_knot[p] != d) return true;
    }
    return false;
  }
  // A resolved call's site, as a location or, shown in a cycle, with how
  // it was resolved.
  void give_sites(CallSites& sites, bool shown) const {
    for (const Call& call : calls) {
      // A resolved call may come without a site; giving an empty one would tell the reader
      // nothing.
      if (call.site.empty()) continue;
      // The words on how the call was resolved are added only for cycles shown as text.
      // Diagnostics and SARIF get the bare site, which they have to take apart into file, line and
      // column.
      sites.give(call.from, call.to,
                 shown ? call.site + (call.by_class ? ", resolved by class" : ", resolved by type") : call.site);
    }
  }
};

// One finding for each knot shown; status 1 if one is not accepted.
int check(const Options& options, const ProcedureTable& table, const ProcedureId* components,
          const Knots& knots, WorkerPool& pool, AllowList& allowed, const Resolution& resolution,
          OutputStream& out) {
  CycleFinder finder(table, components);
  // The allow file's names as this build names them.
  for (const AllowList::Warning& warning :
       allowed.resolve(finder_of(table), [&table](uint32_t p) { return table.name(p); })) {
    std::fprintf(stderr, "recur-cycles: %s:%zu: warning: %s\n", options.allow.c_str(), warning.line,
                 warning.what.c_str());
  }
  std::vector<KnotFinding> findings;
  bool all_accepted = true;
  std::vector<std::string_view> members;
  for (const size_t k : knots_shown(table, knots, options.system)) {
    KnotFinding finding;
    finding.size = knots.start[k + 1] - knots.start[k];
    finding.cycle = finder.shortest_cycle(knots.members[knots.start[k]]);
    // One vector serves all the knots, cleared for each, so that its memory is used again.
    members.clear();
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) {
      members.push_back(table.name(knots.members[i]));
    }
    finding.accepted = allowed.accepts(members);
    finding.resolved_only = resolution.only_through_resolved(knots, k);
    // Works out what is new only for a knot that was refused; an accepted one keeps grown_line at
    // 0 and its lists empty.
    if (!finding.accepted) outgrown(table, knots, k, allowed, finding);
    all_accepted = all_accepted && finding.accepted;
    findings.push_back(std::move(finding));
  }
  CallSites sites;
  // The calls of all findings are registered before the sites file is read. The calls that joined
  // a knot are among them, because a finding for an outgrown line is located at one of those and
  // not at the end of its cycle.
  for (const KnotFinding& finding : findings) {
    sites.want_cycle(finding.cycle);
    for (const auto& [from, to] : finding.new_calls) sites.want(from, to);
  }
  // Fails before anything is written, so a bad sites file leaves no partial log on standard
  // output.
  if (!read_sites(options, table, pool, sites)) return EXIT_FAILED;
  resolution.give_sites(sites, false);
  if (options.sarif) {
    if (options.sites.empty() && !findings.empty()) {
      std::fputs("recur-cycles: note: the results have no locations, which code-scanning services "
                 "need: give --sites (recur-import --sites writes it)\n",
                 stderr);
    }
    write_sarif(table, findings, sites, options.style, options.allow, RECUR_VERSION, out);
  } else {
    write_diagnostics(table, findings, sites, options.style, options.allow, out);
  }
  // Asked for only after the loop above has put every shown knot to the list. Stale lines are
  // warnings and do not change the exit status.
  for (const size_t line : allowed.stale_lines()) {
    std::fprintf(stderr,
                 "recur-cycles: %s:%zu: warning: stale: no knot lies within this line\n",
                 options.allow.c_str(), line);
  }
  return all_accepted ? EXIT_OK : EXIT_FAILED;
}

int show(const Options& options, ProcedureTable& table, WorkerPool& pool,
         AllowList& allowed, const Resolution& resolution, OutputStream& out) {
  PageArray<ProcedureId> components;
  components.resize(table.procedure_count());
  // Sets the RECURSIVE flags and fills components; find_knots and CycleFinder both depend on the
  // two.
  mark_all(table, pool, components.data());
  const Knots knots = find_knots(table, components.data(), &pool);
  if (options.check || options.sarif) {
    return check(options, table, components.data(), knots, pool, allowed, resolution, out);
  }
  DotOptions dot;
  dot.style = options.style;
  dot.whole = options.whole;
  CallSites sites;
  // Points at the local sites, which is still empty here. It is filled further down, before
  // write_dot is called with cycles; without cycles write_dot does not consult it.
  dot.sites = &sites;
  int status = EXIT_OK;
  if (options.names.empty()) {
    const std::vector<size_t> which = knots_shown(table, knots, options.system);
    if (options.dot) {
      write_dot(table, components.data(), knots, which, {}, {}, dot, out);
      return status;
    }
    // The knots of call.grp's calls, then those that only the resolved
    // calls make, marked.
    std::vector<size_t> direct;
    std::vector<size_t> through;
    // Splits the knots while keeping their order within each group.
    for (const size_t k : which) (resolution.only_through_resolved(knots, k) ? through : direct).push_back(k);
    write_knots(table, knots, direct, options.style, out);
    write_knots(table, knots, through, options.style, out, " (through resolved calls)");
    return status;
  }
  CycleFinder finder(table, components.data());
  std::vector<std::vector<ProcedureId>> cycles;
  std::vector<std::string> verdicts;
  // Lets cycles and verdicts live in separate vectors and still be written in the order of the
  // names. For f (recursive), g (missing) and h (recursive) it holds SIZE_MAX, 0, SIZE_MAX, with
  // two cycles and one verdict.
  std::vector<size_t> answers;  // by name: its verdict, or SIZE_MAX for its cycle
  std::vector<ProcedureId> candidates;
  const NameFinder names = finder_of(table);
  for (const std::string& name : options.names) {
    if (out.stopped()) break;
    const ProcedureId p = find_named(names, name, candidates);
    std::vector<ProcedureId> cycle;
    // Tested before NO_PROCEDURE, which find_named returns for an ambiguous name as well.
    if (candidates.size() > 1) {
      status = EXIT_FAILED;
      std::string verdict = shown_name(name) + ": names several procedures:";
      for (const ProcedureId q : candidates) {
        verdict += ' ';
        verdict += options.style(table.name(q));
      }
      verdicts.push_back(verdict);
    } else if (p == NO_PROCEDURE) {
      status = EXIT_FAILED;
      verdicts.push_back(shown_name(name) + ": no such procedure");
    } else {
      cycle = finder.shortest_cycle(p);
      // Not being recursive is an answer and not a failure, so status stays as it was.
      if (cycle.empty()) verdicts.push_back(options.style(table.name(p)) + ": not recursive");
    }
    // Each path that leaves cycle empty has just added a verdict, so the last one belongs to this
    // name. This must come before the move below, which empties cycle.
    answers.push_back(cycle.empty() ? verdicts.size() - 1 : SIZE_MAX);
    if (!cycle.empty()) cycles.push_back(std::move(cycle));
  }
  for (const std::vector<ProcedureId>& cycle : cycles) sites.want_cycle(cycle);
  if (!read_sites(options, table, pool, sites)) return EXIT_FAILED;
  resolution.give_sites(sites, true);
  if (!options.dot) {
    // In the order of the names: a cycle, or the verdict.
    size_t next_cycle = 0;
    for (const size_t verdict : answers) {
      if (verdict == SIZE_MAX) {
        write_cycle(table, cycles[next_cycle++], options.style, &sites, out);
      } else {
        out.write(verdicts[verdict]);
        out.put('\n');
      }
    }
    return status;
  }
  {
    // The knots of the named procedures, each once, in knot order.
    std::unordered_set<ProcedureId> wanted;
    // Any procedure of a cycle stands for its whole component, so two names in one knot leave one
    // entry and the knot is drawn once.
    for (const auto& cycle : cycles) wanted.insert(components.data()[cycle[0]]);
    std::vector<size_t> which;
    for (size_t k = 0; k < knots.count(); ++k) {
      // Testing the first member is enough, as all members of a knot share a component. The
      // standard library's knots are not left out here: their procedures were asked for by name.
      if (wanted.count(components.data()[knots.members[knots.start[k]]])) {
        which.push_back(k);
      }
    }
    // The verdicts become comments at the head of the digraph, so names without a cycle are still
    // answered.
    write_dot(table, components.data(), knots, which, cycles, verdicts, dot, out);
  }
  return status;
}

// The table of call.grp's calls and the resolved ones, with which knot of
// call.grp alone each procedure is in.
bool add_resolved(const Options& options, ProcedureTable& table, WorkerPool& pool,
                  ProcedureTable& whole, Resolution& resolution) {
  std::string text;
  int error = 0;
  if (!read_whole_file(options.resolved, text, error)) {
    report_fault("recur-cycles", options.resolved, 0, std::strerror(error));
    return false;
  }
  std::vector<ResolvedSite> sites;
  try {
    sites = read_resolved_calls(text);
  } catch (const InputError& fault) {
    say(options.resolved, fault);
    return false;
  }
  const size_t count = table.procedure_count();
  // The names go in by ascending id and before any others, so that an id means the same procedure
  // in both tables. The calls copied below and direct_knot rely on that.
  for (ProcedureId p = 0; p < count; ++p) whole.find_procedure(table.name(p));
  for (ProcedureId p = 0; p < count; ++p) {
    const std::span<const ProcedureId> callees = table.calls(p);
    // calls() lists the newest call first, so the copy runs backwards: c, b, a is added as a, b, c
    // and reads c, b, a again. In the other order, ties between shortest cycles could be decided
    // differently with --resolved.
    for (auto it = callees.rbegin(); it != callees.rend(); ++it) whole.add_call(p, *it);
  }
  for (const ResolvedSite& site : sites) {
    // A caller or target that call.grp does not have becomes a new procedure, with an id of count
    // or more.
    const ProcedureId from = whole.find_procedure(site.caller);
    for (const std::string& target : site.targets) {
      const ProcedureId to = whole.find_procedure(target);
      whole.add_call(from, to);
      // One entry for each target, so a call through a pointer with three possible targets gives
      // three calls with the same site.
      resolution.calls.push_back({from, to, site.site, site.by_class});
    }
  }
  // Comes after the last add_call; show marks and walks this table later.
  whole.finish(true, &pool);
  // The knots of call.grp's calls alone.
  PageArray<ProcedureId> components;
  components.resize(count);
  // Marks the original table and not the combined one, since what is wanted here is which knots
  // exist without the resolved calls.
  mark_all(table, pool, components.data());
  const Knots knots = find_knots(table, components.data(), &pool);
  resolution.given = true;
  // Procedures in no knot keep SIZE_MAX, which only_through_resolved takes as "not recursive by
  // call.grp alone".
  resolution.direct_knot.assign(count, SIZE_MAX);
  for (size_t k = 0; k < knots.count(); ++k) {
    resolution.direct_size.push_back(knots.start[k + 1] - knots.start[k]);
    for (uint32_t i = knots.start[k]; i < knots.start[k + 1]; ++i) resolution.direct_knot[knots.members[i]] = k;
  }
  return true;
}

// A hand-made call.grp that stops being calls is read no further, as
// recur reads it: the user is told where.
void warn_of_call_cut_short() {
  const size_t line = line_of_call_cut_short(CALL_GRAPH_FILE_NAME);
  const std::string where =
      line > 0 ? std::string(CALL_GRAPH_FILE_NAME) + ":" + std::to_string(line)
               : std::string(CALL_GRAPH_FILE_NAME);
  std::fprintf(stderr, "recur-cycles: %s: warning: reading stopped here: not a whole call\n",
               where.c_str());
}

int run_cycles(const Options& options) {
  const int fd = open_call_graph(AT_FDCWD);
  if (fd < 0) {
    write_message(STDERR_FILENO, OPEN_FAILED_MESSAGE);
    return EXIT_FAILED;
  }
  try {
    BlockInput input(fd);
    BuildOptions build;
    const RunThreads split =
        split_threads(thread_count(), !reads_in_stretches(input, build));
    build.reader_thread = split.reader_thread;
    // Names on the command line and in an allow file are found through table.lookup, so the table
    // is told to keep what that needs. Plain listings go without.
    build.keep_lookups = !options.names.empty() || !options.allow.empty();
    WorkerPool pool(split.pool_threads);
    AllowList allowed;
    if (!options.allow.empty()) {
      try {
        // Read before the graph, so that a fault in what is usually a small file shows up before
        // the long work starts.
        allowed.read(options.allow);
      } catch (const InputError& fault) {
        say(options.allow, fault);
        return EXIT_FAILED;
      }
    }
    ProcedureTable table;
    ReadEnd end;
    if (!read_calls(input, table, pool, build, &end)) {
      write_message(STDERR_FILENO, READ_FAILED_MESSAGE);
      return EXIT_FAILED;
    }
    input.close();
    // Only a warning: the calls read up to there are still used, and the exit status is not
    // changed.
    if (end.cut_short) warn_of_call_cut_short();
    Resolution resolution;
    // Lives beside table because show gets one or the other. It stays empty without --resolved.
    ProcedureTable whole;
    if (!options.resolved.empty()) {
      if (!add_resolved(options, table, pool, whole, resolution)) return EXIT_FAILED;
    }
    OutputStream out(STDOUT_FILENO);
    const int status =
        show(options, options.resolved.empty() ? table : whole, pool, allowed, resolution, out);
    // Output may still be buffered when show returns, so a failed write can surface only here. It
    // then replaces whatever status show gave.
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
  // Zero counts as finished too, as after --help; only -1 leads on to the graph.
  if (status >= 0) return status;
  return run_cycles(options);
}
