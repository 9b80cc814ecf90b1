// recur-cycles as a build check, end to end: call sites from each way in,
// cycles shown with their sites, --check's diagnostics and status with and
// without accepted knots, and SARIF that the SARIF multitool validates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cycles/call_sites.h"
#include "input_error.h"
#include "process_support.h"
#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;
using testing::shell;

using testing::Outcome;
using testing::read_file;
using testing::RunOptions;
using testing::TempDir;
using testing::write_file;

// The binary is a parameter because these tests chain two programs in one directory: the importer
// writes the files that recur-cycles then reads.
Outcome run(const char* binary, const TempDir& dir, std::vector<std::string> arguments) {
  return testing::run_with(binary, dir, std::move(arguments));
}

// The C test program, imported with its sites.
void import_c(const TempDir& dir, const std::string& way, const std::vector<std::string>& files) {
  // The sources are copied flat into the directory, so the commands, and the sites made from them,
  // name a file as parse.c and not by its path in the test data.
  for (const auto& entry : std::filesystem::directory_iterator(RECUR_TEST_DATA "/import/c")) {
    std::filesystem::copy(entry.path(), dir.file(entry.path().filename().string()));
  }
  // This has to come before the import: the command makes the files given to the importer, such as
  // main.ci or program.cflow.
  shell(dir, way);
  // The importer writes the sites to the file named here but the call graph to standard output,
  // which is saved below as call.grp, the name under which recur-cycles looks for it.
  std::vector<std::string> arguments = {"--sites", "sites.txt"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const Outcome imported = run(RECUR_IMPORT_BINARY, dir, arguments);
  // A failed ASSERT returns from this helper alone. The calling test then runs on without a
  // call.grp, so its later failures follow from this one.
  ASSERT_EQ(imported.status, 0) << imported.error;
  write_file(dir.file("call.grp"), imported.output);
}

// The same program goes through two importers, and what is checked follows how exact each is:
// gcc's call graph gives file, line and column, cflow's a file and a line.
TEST(CallSites, EachWayInGivesWhatItKnows) {
  if (!have("gcc") || !have("cflow")) GTEST_SKIP() << "no gcc or cflow";
  TempDir gcc;
  import_c(gcc, "gcc -O0 -fcallgraph-info -c main.c parse.c util.c",
           {"main.ci", "parse.ci", "util.ci"});
  // Every site of a call, though the call is written once.
  const std::string sites = read_file(gcc.file("sites.txt"));
  // The search text stops after the line number's colon, so the column may be anything. The fields
  // are caller, callee and site, parted by single spaces.
  EXPECT_NE(sites.find("fact fact parse.c:3:"), std::string::npos) << sites;
  EXPECT_NE(sites.find("main.c:helper main.c:helper main.c:12:"), std::string::npos) << sites;
  Outcome shown = run(RECUR_CYCLES_BINARY, gcc, {"--sites", "sites.txt", "is_odd"});
  EXPECT_EQ(shown.status, 0);
  // The 29 characters reach through the first digit of the column: "is_odd -> is_even (" is 19,
  // "util.c:5:" brings it to 28, and "4" is the last. Further digits of the column are not
  // compared.
  EXPECT_EQ(shown.output.substr(0, 29), "is_odd -> is_even (util.c:5:4") << shown.output;
  EXPECT_NE(shown.output.find(") -> is_odd (parse.c:5:"), std::string::npos) << shown.output;
  const Outcome dot = run(RECUR_CYCLES_BINARY, gcc, {"--sites", "sites.txt", "--dot", "fact"});
  // In DOT there is no room for the site in the text of a call, so it is looked for in the
  // tooltip.
  EXPECT_NE(dot.output.find("tooltip=\"parse.c:3:"), std::string::npos) << dot.output;

  // cflow gives no call sites: a call stands at its caller's definition.
  TempDir cflow;
  import_c(cflow, "cflow --brief --all main.c parse.c util.c > program.cflow", {"program.cflow"});
  shown = run(RECUR_CYCLES_BINARY, cflow, {"--sites", "sites.txt", "fact"});
  // This site has no column, so the whole output can be compared at once.
  EXPECT_EQ(shown.output, "fact -> fact (parse.c:3)\n");
  EXPECT_EQ(run(RECUR_CYCLES_BINARY, cflow, {"--sites", "sites.txt", "--sarif"}).status, 1);
}

// A sites file of many stretches, read on four threads: each call's site
// is its first line's, wherever the stretches fall; a malformed line late
// in the file is named by its line.
TEST(CallSites, FirstSiteInTheFilesOrderOnAnyThread) {
  ProcedureTable table;
  testing::load_calls("a -> b\nb -> a\nc -> c\n", table);
  // The ids are looked up by name, so the test does not depend on the order in which the table
  // hands them out. A name that is missing gives NO_PROCEDURE.
  auto id_of = [&](std::string_view name) {
    for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
      if (table.name(p) == name) return p;
    }
    return NO_PROCEDURE;
  };
  const ProcedureId a = id_of("a");
  const ProcedureId b = id_of("b");
  const ProcedureId c = id_of("c");
  std::string text;
  size_t lines = 0;
  // A filler line is at most 17 bytes while the count has six digits, so 9 MiB takes more than
  // 550000 of them, and the branch at 300000 is sure to be reached.
  while (text.size() < (size_t{9} << 20)) {
    text += "x y x.c:" + std::to_string(++lines) + ":1\n";
    // The same call early and late: the early one is its site.
    if (lines == 10) text += "b a b.c:1:1\n";
    if (lines == 300000) text += "b a b.c:2:2\n";
  }
  text += "c c c.c:9:9";  // the last line, without its line feed
  TempDir dir;
  write_file(dir.file("sites.txt"), text);
  WorkerPool pool(4);
  CallSites sites;
  // The calls of interest are registered before the file is read. The filler's x and y are not in
  // the table at all and must be passed over without harm.
  sites.want(a, b);
  sites.want(b, a);
  sites.want(c, c);
  sites.read(dir.file("sites.txt"), table, &pool);
  // A wanted call without a line in the file is no error: its site is the empty string.
  EXPECT_EQ(sites.site(a, b), "");
  EXPECT_EQ(sites.site(b, a), "b.c:1:1");
  EXPECT_EQ(sites.site(c, c), "c.c:9:9");
  // The text ends without a line feed, so the added one first completes the "c c" line. The two
  // fields after it then make a line of their own.
  write_file(dir.file("bad.txt"), text + "\nshort line\n");
  CallSites bad;
  bad.want(a, b);
  // Reaching the line after read() means that nothing was thrown, which has to be reported by
  // hand, as the catch block would simply be skipped.
  try {
    bad.read(dir.file("bad.txt"), table, &pool);
    ADD_FAILURE() << "read a malformed file";
  } catch (const InputError& fault) {
    // Before the short line stand the filler lines, the two "b a" lines and the "c c" line, lines
    // + 3 in all, so it is number lines + 4. A count kept per stretch and not per file would miss
    // this.
    EXPECT_EQ(fault.line(), lines + 4);
  }
}

TEST(RecurCycles, CheckWithAcceptedKnots) {
  TempDir dir;
  write_file(dir.file("call.grp"),
             "main -> parse\nparse -> expr\nexpr -> term\nterm -> expr\nterm -> factor\n"
             "factor -> expr\nmain -> main\nmain -> print\n");
  write_file(dir.file("sites.txt"),
             "main main main.c:3:5\nterm expr expr.c:71:9\nterm expr expr.c:80:1\n"
             "expr term my\\x20dir/expr.c:40:12\n");
  const std::string warnings =
      "expr.c:71:9: warning: recursion: factor -> expr -> term -> factor [knot of 3]\n"
      "main.c:3:5: warning: recursion: main -> main [knot of 1]\n";
  Outcome check = run(RECUR_CYCLES_BINARY, dir, {"--check", "--sites", "sites.txt"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output,
            "recur-cycles: warning: recursion: factor -> expr -> term -> factor [knot of 3]\n"
            "main.c:3:5: warning: recursion: main -> main [knot of 1]\n");
  // A shortest cycle through expr, whose calls' first sites are shown.
  EXPECT_EQ(run(RECUR_CYCLES_BINARY, dir, {"--sites", "sites.txt", "expr"}).output,
            "expr -> term (my dir/expr.c:40:12) -> expr (expr.c:71:9)\n");
  // recur-cycles > accepted.txt once; a knot that grows is no longer in it.
  write_file(dir.file("accepted.txt"), run(RECUR_CYCLES_BINARY, dir, {}).output);
  check = run(RECUR_CYCLES_BINARY, dir, {"--check", "--allow", "accepted.txt"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output,
            "recur-cycles: note: recursion: factor -> expr -> term -> factor [knot of 3]\n"
            "recur-cycles: note: recursion: main -> main [knot of 1]\n");
  EXPECT_EQ(check.error, "");
  write_file(dir.file("accepted.txt"),
             "# reviewed\n3: factor expr term print\n\n1: gone\n");
  check = run(RECUR_CYCLES_BINARY, dir, {"--check", "--allow", "accepted.txt"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output,
            "recur-cycles: note: recursion: factor -> expr -> term -> factor [knot of 3]\n"
            "recur-cycles: warning: recursion: main -> main [knot of 1]\n");
  EXPECT_EQ(check.error,
            "recur-cycles: accepted.txt:4: warning: stale: no knot lies within this line\n");
  // A knot that grew past its accepted line is not accepted: the warning
  // names the line, the new member and the calls that joined it, located
  // at such a call's site.
  write_file(dir.file("accepted.txt"), "2: factor expr\n1: main\n");
  check = run(RECUR_CYCLES_BINARY, dir, {"--check", "--allow", "accepted.txt"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output,
            "recur-cycles: warning: recursion: factor -> expr -> term -> factor [knot of 3]; it outgrew "
            "accepted.txt:1, joined by term through expr -> term, term -> expr, term -> factor\n"
            "recur-cycles: note: recursion: main -> main [knot of 1]\n");
  EXPECT_EQ(check.error, "");
  check = run(RECUR_CYCLES_BINARY, dir, {"--check", "--allow", "accepted.txt", "--sites", "sites.txt"});
  EXPECT_EQ(check.output.substr(0, check.output.find('\n')),
            "my dir/expr.c:40:12: warning: recursion: factor -> expr -> term -> factor [knot of 3]; it "
            "outgrew accepted.txt:1, joined by term through expr -> term (my dir/expr.c:40:12), "
            "term -> expr (expr.c:71:9), term -> factor");
}

TEST(RecurCycles, MalformedSitesAndAllowFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string text;  // of the file given
    std::string error;
  };
  const Case cases[] = {
      {"a sites line of two fields", {"--sites", "in.txt", "a"}, "a a a.c:1\nb a\n",
       "recur-cycles: in.txt:2: expected 'caller callee site'\n"},
      {"a sites line of four fields", {"--check", "--sites", "in.txt"}, "a a a.c:1 x\n",
       "recur-cycles: in.txt:1: expected 'caller callee site'\n"},
      {"a site with a bad escape", {"--sites", "in.txt", "a"}, "a a a\\q.c:1\n",
       "recur-cycles: in.txt:1: a site with an escape that is not \\xHH or \\\\\n"},
      {"no sites file", {"--sites", "none.txt", "a"}, "",
       "recur-cycles: none.txt: No such file or directory\n"},
      {"an allow line without its count", {"--check", "--allow", "in.txt"}, "# ok\na b\n",
       "recur-cycles: in.txt:2: expected 'N: name ...', as recur-cycles writes a knot\n"},
      {"an allow line without names", {"--check", "--allow", "in.txt"}, "1:\n",
       "recur-cycles: in.txt:1: a knot without names\n"},
      {"an allow line without its count's digits", {"--check", "--allow", "in.txt"}, ": main\n",
       "recur-cycles: in.txt:1: expected 'N: name ...', as recur-cycles writes a knot\n"},
      {"an allow name with a bad escape", {"--check", "--allow", "in.txt"}, "1: a\\x4\n",
       "recur-cycles: in.txt:1: a name with an escape that is not \\xHH or \\\\\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("call.grp"), "a -> a\n");
    write_file(dir.file("in.txt"), c.text);
    const Outcome outcome = run(RECUR_CYCLES_BINARY, dir, c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
}

// The SARIF multitool (npm's @microsoft/sarif-multitool) exits 0 even when
// it finds errors: a line of its output that names one fails the test.
void expect_valid_sarif(const TempDir& dir, const std::string& log) {
  write_file(dir.file("log.sarif"), log);
  // Its runtime maps its code through a file, which a ulimit -f refuses
  // unless told not to.
  shell(dir, "DOTNET_EnableWriteXorExecute=0 sarif-multitool validate log.sarif > validate.txt 2>&1");
  const std::string report = read_file(dir.file("validate.txt"));
  EXPECT_EQ(report.find(" error "), std::string::npos) << report;
  EXPECT_EQ(report.find("error SARIF"), std::string::npos) << report;
  EXPECT_NE(report.find("Analysis completed successfully"), std::string::npos) << report;
}

TEST(RecurCycles, SarifThatTheMultitoolValidates) {
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  TempDir dir;
  import_c(dir, "gcc -O0 -fcallgraph-info -c main.c parse.c util.c",
           {"main.ci", "parse.ci", "util.ci"});
  // Accepting fact alone gives a log with both kinds of result: a note for fact, and the knot of
  // is_odd and is_even, which keeps the status at 1.
  write_file(dir.file("accepted.txt"), "1: fact\n");
  const Outcome sarif =
      run(RECUR_CYCLES_BINARY, dir, {"--sarif", "--sites", "sites.txt", "--allow", "accepted.txt"});
  EXPECT_EQ(sarif.status, 1);
  EXPECT_NE(sarif.output.find("\"level\": \"note\""), std::string::npos);
  EXPECT_NE(sarif.output.find("\"uri\": \"parse.c\", \"uriBaseId\": \"SRCROOT\""), std::string::npos);
  EXPECT_NE(sarif.output.find("\"threadFlows\""), std::string::npos);
  // A knot without sites has no locations, and names with any bytes.
  TempDir bare;
  // These names hold what a JSON string cannot take as it is: a byte that is not UTF-8, a control
  // character, a quote and a backslash.
  write_file(bare.file("call.grp"), "caf\xE9\x1b -> caf\xE9\x1b\nq\"\\ -> q\"\\\n");
  const Outcome plain = run(RECUR_CYCLES_BINARY, bare, {"--sarif"});
  EXPECT_EQ(plain.output.find("\"locations\": [{"), std::string::npos);
  // The skip comes after the checks that need no validator, so those run on every machine with
  // gcc.
  if (!have("sarif-multitool")) GTEST_SKIP() << "no sarif-multitool";
  expect_valid_sarif(dir, sarif.output);
  expect_valid_sarif(bare, plain.output);
}

// Sites of every form a compiler or a hand writes, each as a location that
// the multitool takes: a cflow site (FILE:LINE), an absolute path with a
// ".." segment, a space, a column of 0, a line past SARIF's integers, a
// drive letter, and a byte that is not UTF-8 in a name.
TEST(RecurCycles, SarifLocationsOfEveryForm) {
  struct Case {
    const char* site;
    const char* location;
  };
  const Case cases[] = {
      {"prog.c:35", "{\"uri\": \"prog.c\", \"uriBaseId\": \"SRCROOT\"}, \"region\": {\"startLine\": 35}}"},
      {"/src/lib/../inc/h.h:3:5", "{\"uri\": \"file:///src/inc/h.h\"}, \"region\": {\"startLine\": 3, \"startColumn\": 5}}"},
      {"my\\x20dir/p.c:3:5", "{\"uri\": \"my%20dir/p.c\", \"uriBaseId\": \"SRCROOT\"}, \"region\": {\"startLine\": 3, \"startColumn\": 5}}"},
      {"a.c:12:0", "{\"uri\": \"a.c\", \"uriBaseId\": \"SRCROOT\"}, \"region\": {\"startLine\": 12}}"},
      {"a.c:12345678901:2", "{\"uri\": \"a.c\", \"uriBaseId\": \"SRCROOT\"}}"},
      {"C:/proj/./a.c:3:4", "{\"uri\": \"file:///C:/proj/a.c\"}, \"region\": {\"startLine\": 3, \"startColumn\": 4}}"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("call.grp"), "a\x80 -> a\x80\n");
    write_file(dir.file("sites.txt"), std::string("a\x80 a\x80 ") + c.site + "\n");
    const Outcome sarif = run(RECUR_CYCLES_BINARY, dir, {"--sarif", "--sites", "sites.txt"});
    EXPECT_EQ(sarif.status, 1) << sarif.error;
    EXPECT_NE(sarif.output.find(std::string("{\"physicalLocation\": {\"artifactLocation\": ") + c.location),
              std::string::npos)
        << c.site << "\n" << sarif.output;
    if (have("sarif-multitool")) expect_valid_sarif(dir, sarif.output);
  }
}

// The C++ program: its sites are in the mangled names' files.
TEST(RecurCycles, CheckOnTheCppProgram) {
  if (!have("g++")) GTEST_SKIP() << "no g++";
  TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(RECUR_TEST_DATA "/import/cpp")) {
    std::filesystem::copy(entry.path(), dir.file(entry.path().filename().string()));
  }
  shell(dir, "g++ -O0 -fcallgraph-info -c tree.cpp main.cpp");
  const Outcome imported =
      run(RECUR_IMPORT_BINARY, dir, {"--sites", "sites.txt", "tree.ci", "main.ci"});
  write_file(dir.file("call.grp"), imported.output);
  const Outcome check = run(RECUR_CYCLES_BINARY, dir, {"--check", "--sites", "sites.txt", "--demangle"});
  EXPECT_EQ(check.status, 1);
  // Finding ".cpp:" shows that sites were matched to calls by the mangled names, while the next
  // search shows that the names were demangled for display.
  EXPECT_NE(check.output.find(".cpp:"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("Tree::depth(int) const"), std::string::npos) << check.output;
  if (!have("sarif-multitool")) GTEST_SKIP() << "no sarif-multitool";
  expect_valid_sarif(dir, run(RECUR_CYCLES_BINARY, dir, {"--sarif", "--sites", "sites.txt"}).output);
}

}  // namespace
}  // namespace recur

namespace recur {
namespace {

// The names a user writes serve every build: a bare static, a demangled
// C++ name with or without its parameters, a name without the clone
// suffix that another build gave; an allow file that recur-cycles
// --demangle wrote, and one written from another build, accept the same
// knots.
TEST(RecurCyclesNames, OneNameServesEveryBuild) {
  testing::TempDir dir;
  testing::write_file(dir.file("call.grp"),
                      "llex.c:save -> llex.c:save\n"
                      "_ZN4Plan12AddSubTargetEPKi -> _ZN4Plan12AddSubTargetEPKi\n"
                      "a.c:f.isra.0 -> a.c:g\na.c:g -> a.c:f.isra.0\nmain -> a.c:g\n");
  auto cycles = [&](std::vector<std::string> arguments) {
    return testing::run_with(RECUR_CYCLES_BINARY, dir, std::move(arguments));
  };
  testing::Outcome outcome = cycles({"save", "Plan::AddSubTarget", "Plan::AddSubTarget(int const*)", "f"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output,
            "llex.c:save -> llex.c:save\n"
            "_ZN4Plan12AddSubTargetEPKi -> _ZN4Plan12AddSubTargetEPKi\n"
            "_ZN4Plan12AddSubTargetEPKi -> _ZN4Plan12AddSubTargetEPKi\n"
            "a.c:f.isra.0 -> a.c:g -> a.c:f.isra.0\n");
  outcome = cycles({"--demangle", "Plan::AddSubTarget"});
  EXPECT_EQ(outcome.output, "Plan::AddSubTarget(int const*) -> Plan::AddSubTarget(int const*)\n");
  testing::write_file(dir.file("accepted.txt"), cycles({"--demangle"}).output);
  EXPECT_NE(testing::read_file(dir.file("accepted.txt")).find("1: Plan::AddSubTarget(int\\x20const*)\n"),
            std::string::npos);
  outcome = cycles({"--check", "--allow", "accepted.txt"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.error, "");
  // SARIF without sites: its results have no location, and it says so.
  outcome = cycles({"--sarif"});
  EXPECT_EQ(outcome.error,
            "recur-cycles: note: the results have no locations, which code-scanning services need: "
            "give --sites (recur-import --sites writes it)\n");
  if (have("sarif-multitool")) expect_valid_sarif(dir, outcome.output);
  // Written from a build without the clone, and with bare statics.
  testing::write_file(dir.file("accepted.txt"), "2: a.c:f g\n1: save\n1: Plan::AddSubTarget\n");
  outcome = cycles({"--check", "--allow", "accepted.txt"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.error, "");
}

// A sites file past 2 MiB is read in stretches: a line that starts
// exactly where a stretch does keeps its site, and of two malformed lines
// in two stretches the first is named.
TEST(RecurCyclesSites, StretchesOfALargeSitesFile) {
  testing::TempDir dir;
  testing::write_file(dir.file("call.grp"), "a -> b\nb -> a\n");
  // Lines of 11 bytes, "xNNNNN y z\n", to the byte where the wanted line
  // starts, then more to twice that.
  constexpr size_t kHalf = 1100000;
  auto filler = [](size_t bytes) {
    std::string text;
    for (size_t i = 0; text.size() + 11 <= bytes; ++i) {
      const std::string number = std::to_string(100000 + i % 900000);
      text += "x" + number + " y z\n";
    }
    while (text.size() < bytes) text.insert(0, "\n");  // blank lines make up the rest
    return text;
  };
  const std::string wanted = "a b s.c:1:2\n";
  std::string sites = filler(kHalf) + wanted;
  sites += filler(2 * kHalf - sites.size());
  ASSERT_EQ(sites.size(), 2 * kHalf);
  ASSERT_EQ(sites.compare(kHalf, wanted.size(), wanted), 0);
  testing::write_file(dir.file("sites.txt"), sites);
  testing::Outcome outcome = testing::run_with(RECUR_CYCLES_BINARY, dir, {"--sites", "sites.txt", "a"});
  EXPECT_EQ(outcome.output, "a -> b (s.c:1:2) -> a\n") << outcome.error;
  // Malformed: line 2, and one deep in the second stretch.
  std::string bad = "a b s.c:1:2\nnot a site line\n" + filler(kHalf);
  bad += "two words\n" + filler(kHalf);
  testing::write_file(dir.file("sites.txt"), bad);
  outcome = testing::run_with(RECUR_CYCLES_BINARY, dir, {"--sites", "sites.txt", "a"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "recur-cycles: sites.txt:2: expected 'caller callee site'\n");
}

}  // namespace
}  // namespace recur
