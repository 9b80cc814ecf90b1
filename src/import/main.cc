// recur-import: reads the call graphs that compilers and tools write (GCC's
// -fcallgraph-info files, cflow's trees, DOT) and writes their calls to
// standard output in the form recur reads. See recur-import.1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "driver.h"
#include "import/call_writer.h"
#include "import/calls_out.h"
#include "import/llvm_reader.h"
#include "import/readers.h"
#include "import/replaced_file.h"
#include "source_paths.h"
#include "output_stream.h"
#include "text_file.h"

namespace {

using namespace recur;

// The status 2 that the usage text gives for a wrong command line is not among these: it comes
// back through parse.
constexpr int kOk = 0;
constexpr int kFailed = 1;

constexpr char kUsage[] =
    "Usage: recur-import [--from FORMAT] [--sites FILE] [-o FILE] [--root DIR] FILE...\n"
    "Writes the calls of the call graphs in FILEs (- for standard input; a\n"
    "directory: every .ci file beneath it) to standard output, as recur reads\n"
    "them: recur-import -o call.grp *.ci\n"
    "\n"
    "  -f, --from FORMAT  the FILEs' format, instead of telling it from each:\n"
    "                       gcc    GCC's -fcallgraph-info files (.ci)\n"
    "                       cflow  GNU cflow's output, default or POSIX\n"
    "                       dot    a Graphviz digraph, such as LLVM's\n"
    "                              opt -dot-callgraph writes\n"
    "                       calls  calls already, checked and passed on\n"
    "                       llvm   LLVM bitcode or IR\n"
    "  -s, --sites FILE   write every call's site to FILE too, a line each:\n"
    "                       caller callee site (file:line:column for GCC,\n"
    "                       the caller's file:line for cflow; DOT has none)\n"
    "  -o, --output FILE  write the calls to FILE, and only once the whole\n"
    "                     import has succeeded\n"
    "      --root DIR     write the paths in names and sites beneath DIR (by\n"
    "                     default the current directory) relative to it\n"
    "LLVM bitcode and IR (.bc, .ll, -flto's .o), built with -fsanitize=cfi-icall\n"
    "(and -fwhole-program-vtables for C++), also give the calls through pointers:\n"
    "      --resolved FILE    write them to FILE, as recur-stack's assumptions:\n"
    "                         calls SITE NAME... (or why one is unresolved)\n"
    "      --with-resolved    write them with the calls too, for recur\n"
    "      --registered FILE  write to FILE the functions whose address is\n"
    "                         taken and that no call resolves to, a line each\n"
    "      --help         show this and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0, 1 if a FILE cannot be read or is not a call graph, or\n"
    "the calls cannot be written, 2 for a wrong command line.\n";

// Filled by parse and only read afterwards. An empty string means the option was not given, so
// --sites "" writes no sites file.
struct Options {
  // Empty means that each file's format is told from its text, and that a file told so must hold
  // something; see the end of import_file.
  std::optional<Format> from;
  bool llvm = false;  // --from llvm
  std::string sites;   // the file to write the call sites to, if any
  std::string output;  // the file to write the calls to, if not standard output
  std::string root;    // what absolute paths are made relative to, if not the current directory
  std::string resolved;    // LLVM: the calls through pointers resolved, as assumptions
  std::string registered;  // LLVM: the functions whose address only is taken
  bool with_resolved = false;
  std::vector<std::string> files;
};

// Returns -1 when the import should go on, and otherwise the status to exit with: main tests for
// status >= 0. So --help and --version end the program without a FILE being asked for.
int parse(int argc, char** argv, Options& options) {
  static const option kLong[] = {{"from", required_argument, nullptr, 'f'},
                                 {"sites", required_argument, nullptr, 's'},
                                 {"output", required_argument, nullptr, 'o'},
                                 {"root", required_argument, nullptr, 'r'},
                                 {"resolved", required_argument, nullptr, 'R'},
                                 {"with-resolved", no_argument, nullptr, 'W'},
                                 {"registered", required_argument, nullptr, 'G'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = ::getopt_long(argc, argv, "f:o:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f':
        // Set afresh each time, so that the last --from wins: after "--from llvm --from gcc" this
        // is false again.
        options.llvm = std::strcmp(::optarg, "llvm") == 0;
        // Format has no value for LLVM, so CALLS stands here merely to make the optional
        // non-empty. import_all must therefore test options.llvm before it looks at options.from,
        // or bitcode would be checked as calls.
        options.from = options.llvm ? std::optional<Format>(Format::CALLS) : format_named(::optarg);
        if (!options.from) {
          std::fprintf(stderr,
                       "recur-import: unknown format '%s' (gcc, cflow, dot, llvm or "
                       "calls)\n",
                       ::optarg);
          return point_to_help("recur-import");
        }
        break;
      case 's':
        options.sites = ::optarg;
        break;
      case 'o':
        options.output = ::optarg;
        break;
      case 'r':
        options.root = ::optarg;
        break;
      case 'R':
        options.resolved = ::optarg;
        break;
      case 'W':
        options.with_resolved = true;
        break;
      case 'G':
        options.registered = ::optarg;
        break;
      case 'h':
        return print_text(kUsage);
      case 'v':
        return print_text("recur-import (recur) " RECUR_VERSION "\n");
      default:  // getopt_long has said what was wrong
        return point_to_help("recur-import");
    }
  }
  // What getopt_long leaves from optind on are the operands.
  for (int i = ::optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  if (options.files.empty()) {
    std::fputs("recur-import: no FILE given\n", stderr);
    return point_to_help("recur-import");
  }
  return -1;
}

void say(const std::string& file, size_t line, const std::string& what) {
  report_fault("recur-import", file, line, what);
}

// Words the message for a format that was guessed wrongly. The switch has no default, so that a
// compiler can warn of a Format added without a name here.
const char* format_name(Format format) {
  switch (format) {
    case Format::GCC:
      return "GCC's .ci";
    case Format::CFLOW:
      return "cflow's";
    case Format::DOT:
      return "DOT";
    case Format::CALLS:
      break;
  }
  return "calls";
}

// The count with the right noun: 1 gives "1 call", while 0 and 2 give "0 calls" and "2 calls".
std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One file into the writer (cflow's into the program, whose calls come
// once every file is read).
// Each call into the writer, the paths in its names and site relative.
CallSink writing_to(CallWriter& writer, const SourcePaths& paths) {
  // The sink holds references, so the writer and the paths must outlive it. Each name and the site
  // has a scratch string of its own because all three results are in use at once in the one write.
  // The strings live in the lambda from call to call, which is why it is mutable.
  return [&writer, &paths, caller_scratch = std::string(), callee_scratch = std::string(),
          site_scratch = std::string()](std::string_view caller, std::string_view callee,
                                        std::string_view site) mutable {
    writer.write(paths.name(caller, caller_scratch), paths.name(callee, callee_scratch),
                 paths.site(site, site_scratch));
  };
}

// Gives the calls of a file that is not LLVM's to the writer, or for cflow only gathers them in
// the program. With GCC, cflow and DOT the text goes through a reader, while text that is calls
// already is copied to out and merely counted by the writer. Throws ImportError, which import_all
// reports with the file's name.
void import_file(std::string_view text, Format format, bool guessed, CallWriter& writer,
                 const SourcePaths& paths, CflowProgram& cflow, ReadNotes& notes,
                 OutputStream& out) {
  const CallSink write = writing_to(writer, paths);
  // The writer's counts run over the whole import, so what this file adds shows only against the
  // counts from before it.
  const size_t functions = writer.functions();
  const size_t calls = writer.calls();
  switch (format) {
    case Format::GCC:
      read_gcc_callgraph(text, write, &notes);
      return;  // a unit without functions has an empty graph
    case Format::CFLOW:
      cflow.add(text, &notes);
      return;  // every cflow line is a function
    case Format::DOT:
      read_dot(text, write, &notes);
      break;
    case Format::CALLS: {
      // The check and the copy both take this shortened text, so nothing after the first 0x1A
      // reaches the output, where it would hide the calls of the files that follow.
      const std::string_view calls_text = calls_before_end_mark(text);
      const CallSink count = [&](std::string_view caller, std::string_view callee,
                                 std::string_view) {
        writer.count(caller, callee);
      };
      // Checked to the end before any of it is written: a malformed file throws here and none of
      // its text is passed on.
      check_calls(calls_text, &count);
      out.write(calls_text);
      // The next file's first call must not run on into this one's last.
      if (!calls_text.empty() && !std::isspace(static_cast<unsigned char>(calls_text.back()))) {
        // Without it "main f" followed by a file that starts with "f g" would read as "main ff g".
        out.put('\n');
      }
      break;
    }
  }
  // Only DOT and calls get this far. An empty "digraph {}" is refused when its format was guessed,
  // since the guess may be wrong, but accepted under --from dot, where the user has said what it
  // is.
  if (guessed && writer.functions() == functions && writer.calls() == calls) {
    throw ImportError(0, std::string("taken for ") + format_name(format) +
                             " text, but it holds no function or call");
  }
}

// What one warning says of the files that showed it: the file, or how many.
void warn_of(const std::vector<std::string>& files, const std::string& what) {
  // No file showed it, so there is nothing to warn of. Many files share one line with their
  // number, so that an import of hundreds of .ci files does not repeat the same advice hundreds of
  // times.
  if (files.empty()) return;
  if (files.size() == 1) {
    say(files[0], 0, "warning: " + what);
  } else {
    std::fprintf(stderr, "recur-import: warning: %zu files: %s\n", files.size(), what.c_str());
  }
}

// What LLVM's module resolved: each site after a comment of how (and in
// which function), in the form of recur-stack's assumptions, an
// unresolved one as a comment that says why; the registered functions a
// line each. Both written only once all is well.
// The file at path written by write, put in place only once all of it is.
bool write_whole(const std::string& path, const std::function<void(OutputStream&)>& write) {
  // Each return before put_in_place succeeds leaves the file at path as it was, and the temporary
  // one goes with this object.
  ReplacedFile file;
  if (!file.open(path)) {
    say(path, 0, std::strerror(errno));
    return false;
  }
  OutputStream out(file.fd());
  write(out);
  // The flush must come first: put_in_place closes the descriptor, and text still held in the
  // stream could not be written after that.
  if (!out.flush() || !file.put_in_place()) {
    // A failed write has its error in the stream. Otherwise the close or the rename failed, and
    // put_in_place leaves that error in errno.
    say(path, 0, std::strerror(out.failed() ? out.error_number() : errno));
    return false;
  }
  return true;
}

// Writes the files of --resolved and --registered, each only if asked for. Returns false once one
// cannot be written, with the reason already reported by write_whole.
bool write_resolution(const Options& options, const SourcePaths& paths, const LlvmResolution& resolution) {
  const auto resolved = [&](OutputStream& out) {
    std::string scratch;
    for (const ResolvedCall& call : resolution.calls) {
      // The site is made relative to the root just as writer's sites are, so that the same call
      // has the same path in both files.
      const std::string site = call.site.empty() ? std::string() : call_graph_name(paths.site(call.site, scratch));
      const std::string caller = call_graph_name(call.caller);
      // An assumption is keyed by its site, so a call without one becomes a comment even when its
      // targets are known.
      if (!call.unresolved.empty() || site.empty()) {
        out.write("# unresolved " + (site.empty() ? std::string("(no site: built without -g)") : site) +
                  " in " + caller + ": " +
                  (call.unresolved.empty() ? std::string("a call with no site cannot be named") : call.unresolved) +
                  "\n");
        continue;
      }
      // A resolved call takes two lines, for instance "# by function type, in main" and then
      // "calls a.c:10:3 f g".
      out.write(call.by_class ? "# by class hierarchy, in " : "# by function type, in ");
      out.write(caller + "\ncalls " + site);
      for (const std::string& target : call.targets) {
        out.put(' ');
        write_name(target, out);
      }
      out.put('\n');
    }
  };
  const auto registered = [&](OutputStream& out) {
    for (const std::string& name : resolution.registered) {
      write_name(name, out);
      out.put('\n');
    }
  };
  // An option not given counts as success. If the resolved calls cannot be written, the registered
  // functions are not tried.
  return (options.resolved.empty() || write_whole(options.resolved, resolved)) &&
         (options.registered.empty() || write_whole(options.registered, registered));
}

// The end of the closing summary when an LLVM module was read. Take four calls: two resolved by
// type and one by class, with 2, 3 and 3 targets, and one unresolved. The mean is 8 / 3, so the
// text has "2 resolved by function type, 1 by class hierarchy, 2.67 targets a site, 1 unresolved".
std::string resolution_summary(const LlvmResolution& resolution, const CallWriter& writer) {
  size_t by_type = 0, by_class = 0, targets = 0, unresolved = 0;
  for (const ResolvedCall& call : resolution.calls) {
    if (!call.unresolved.empty()) {
      ++unresolved;
      // Left out of the targets and of the sites they are divided by, so the mean is that of
      // resolved calls alone.
      continue;
    }
    ++(call.by_class ? by_class : by_type);
    targets += call.targets.size();
  }
  std::string text = ", " + counted(resolution.calls.size(), "call through a pointer", "calls through pointers") +
                     " (" + std::to_string(by_type) + " resolved by function type, " + std::to_string(by_class) +
                     " by class hierarchy";
  // With nothing resolved there is no mean: 0.0 / 0.0 would print as a NaN.
  if (by_type + by_class > 0) {
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.2f", static_cast<double>(targets) / static_cast<double>(by_type + by_class));
    text += std::string(", ") + mean + " targets a site";
  }
  text += ", " + std::to_string(unresolved) + " unresolved), " +
          counted(resolution.registered.size(), "function", "functions") + " registered, " +
          counted(writer.undefined(), "function", "functions") + " with no definition";
  return text;
}

// Opens the outputs, reads each file, gives the calls that had to wait for the last file, and then
// puts the outputs in place. A return or an exception on the way leaves the files of --output and
// --sites as they were, since the ReplacedFile objects remove their temporaries. Calls that go to
// standard output have no such protection.
int import_all(const Options& options) {
  std::vector<std::string> files;
  // Directories are replaced by the .ci files beneath them, so the summary counts those files and
  // not the operands.
  if (!with_files_beneath("recur-import", options.files, files)) return kFailed;
  // The calls and the sites go to their files only once all is well.
  ReplacedFile output_file;
  // Opened before anything is read, so that a path that cannot be written is reported before a
  // long import and not after it.
  if (!options.output.empty() && !output_file.open(options.output)) {
    say(options.output, 0, std::strerror(errno));
    return kFailed;
  }
  OutputStream out(options.output.empty() ? STDOUT_FILENO : output_file.fd());
  ReplacedFile sites_file;
  if (!options.sites.empty() && !sites_file.open(options.sites)) {
    say(options.sites, 0, std::strerror(errno));
    return kFailed;
  }
  // Exists only with --sites; otherwise the writer is given a null pointer. It is declared before
  // the writer, and so outlives it.
  std::optional<OutputStream> sites;
  if (!options.sites.empty()) sites.emplace(sites_file.fd());
  CallWriter writer(out, sites ? &*sites : nullptr);
  const SourcePaths paths(options.root);
  ReadNotes notes;
  size_t indirect_calls = 0;
  std::string scratch;
  // Function names go through the same paths as the names in calls. Otherwise a function defined
  // under an absolute path and called under a relative one would be two names, and the called one
  // would count as having no definition.
  notes.function = [&](std::string_view name, bool defined) {
    writer.function(paths.name(name, scratch), defined);
  };
  CflowProgram cflow;
  std::vector<std::string> with_clones;
  std::vector<std::string> not_brief;
  bool any_dot = false;
  LlvmResolution resolution;
  size_t llvm_files = 0;
  for (const std::string& file : files) {
    // Reads no further once the output has stopped. This is not itself a failure: the steps below
    // still run, and the flush decides the status.
    if (out.stopped()) break;
    std::string text;
    int error = 0;
    if (!read_whole_file(file, text, error)) {
      say(file, 0, std::strerror(error));
      return kFailed;
    }
    // LLVM is tried before sniff_format, which has no Format to name it by. Any other --from rules
    // it out, even for a file that looks like bitcode.
    if (options.llvm || (!options.from && (is_llvm_bitcode(text) || is_llvm_text(text)))) {
      try {
        notes.indirect_calls = 0;
        read_llvm(text, file, writing_to(writer, paths), notes, resolution);
        ++llvm_files;
      } catch (const ImportError& fault) {
        say(file, fault.line(), fault.what());
        return kFailed;
      }
      // Skips the adding up of indirect_calls below: for LLVM the calls through pointers are told
      // from the resolution.
      continue;
    }
    const std::optional<Format> format = options.from ? options.from : sniff_format(text);
    if (!format) {
      say(file, 0, "not a call graph (GCC .ci, cflow, DOT, LLVM or calls)");
      return kFailed;
    }
    // The same notes serve every file, so what one file set must be cleared, or the next would be
    // listed in a warning it did not earn.
    notes.indirect_calls = 0;
    notes.clone_names = false;
    notes.not_brief = false;
    try {
      import_file(text, *format, !options.from, writer, paths, cflow, notes, out);
    } catch (const ImportError& fault) {
      say(file, fault.line(), fault.what());
      return kFailed;
    }
    indirect_calls += notes.indirect_calls;
    if (notes.clone_names) with_clones.push_back(file);
    if (notes.not_brief) not_brief.push_back(file);
    // One DOT file is enough to make the totals of pointer calls and definitions unknown for the
    // whole import.
    any_dot = any_dot || *format == Format::DOT;
  }
  warn_of(with_clones,
          "names of GCC's clones (f.part.0, f.isra.0, f.constprop.0, f.cold): built with "
          "optimisation, which inlines and clones calls away; build the call graph at -O0");
  warn_of(not_brief,
          "not cflow's brief layout (a subtree written again at every call): cflow --brief "
          "--all writes each once");
  try {
    // Waits until every file is read, because a second definition may come in the last one: init
    // defined in both a.c and b.c must be given as a.c:init and b.c:init from its first call on.
    cflow.give_calls(writing_to(writer, paths), &notes);
  } catch (const ImportError& fault) {
    // The fault belongs to the cflow files together, so the last file given stands for them,
    // without a line.
    say(files.back(), 0, fault.what());
    return kFailed;
  }
  // Each target becomes an ordinary call in the output and in the counts. This has to come before
  // the flush and the summary. A call without a site is included too, although write_resolution
  // can only put it in a comment.
  if (options.with_resolved) {
    const CallSink write = writing_to(writer, paths);
    for (const ResolvedCall& call : resolution.calls) {
      for (const std::string& target : call.targets) write(call.caller, target, call.site);
    }
  }
  // Done before the calls and sites are put in place, so a failure here leaves both of those files
  // untouched.
  if (!write_resolution(options, paths, resolution)) return kFailed;
  // Both streams are flushed before either file is renamed, so that a full disk found while
  // flushing replaces neither.
  if (!out.flush()) {
    std::fprintf(stderr, "recur-import: cannot write the calls: %s\n",
                 std::strerror(out.error_number()));
    return kFailed;
  }
  if (sites && !sites->flush()) {
    say(options.sites, 0, std::string("cannot write the sites: ") + std::strerror(sites->error_number()));
    return kFailed;
  }
  if (sites && !sites_file.put_in_place()) {
    say(options.sites, 0, std::string("cannot write the sites: ") + std::strerror(errno));
    return kFailed;
  }
  if (!options.output.empty() && !output_file.put_in_place()) {
    say(options.output, 0, std::string("cannot write the calls: ") + std::strerror(errno));
    return kFailed;
  }
  // DOT tells neither calls through pointers nor definitions.
  const std::string unknown = llvm_files > 0 ? resolution_summary(resolution, writer)
                              : any_dot ? ", calls through pointers and definitions: not known from DOT"
                                      : ", " + counted(indirect_calls, "call through a pointer",
                                                       "calls through pointers") +
                                            " left out, " +
                                            counted(writer.undefined(), "function", "functions") +
                                            " with no definition";
  // Goes to standard error, since standard output may be carrying the calls.
  std::fprintf(stderr, "recur-import: %s, %s, %s%s\n",
               counted(files.size(), "file", "files").c_str(),
               counted(writer.functions(), "function", "functions").c_str(),
               counted(writer.calls(), "call", "calls").c_str(), unknown.c_str());
  return kOk;
}

}  // namespace

// Faults in the input are reported inside import_all with their file; only what escapes it is
// caught here.
int main(int argc, char** argv) {
  prepare_process();
  Options options;
  const int status = parse(argc, argv, options);
  // Help, version and command line errors end here; -1 goes on to the import.
  if (status >= 0) return status;
  try {
    return import_all(options);
  } catch (const std::bad_alloc&) {
    // Must be caught ahead of std::exception, its base class, which would otherwise take it. The
    // message is a constant, so reporting it builds no string.
    std::fputs("recur-import: out of memory\n", stderr);
    return kFailed;
  } catch (const std::exception& fault) {  // a fault of ours, still no success
    std::fprintf(stderr, "recur-import: %s\n", fault.what());
    return kFailed;
  }
}
