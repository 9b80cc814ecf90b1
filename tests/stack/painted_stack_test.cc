// recur-stack's bounds against the stack a run really takes, painted: a
// helper in assembly fills megabytes below the stack pointer with a
// pattern, calls an entry point, and finds the deepest word it changed
// (return addresses, the red zone, assembly and library code all count).
// Every complete bound must be at least the painted stack, and, where no
// frame is assumed, at most the painted stack and 192 bytes (the red zone
// and a little): built by GCC at -O0 and -O2, and by clang.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"
#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;
using testing::Outcome;
using testing::read_file;
using testing::shell;
using testing::TempDir;
using testing::write_file;

constexpr const char* kEntries[] = {"entry_red_zone", "entry_tail",   "entry_pointer",
                                    "entry_recursion", "entry_array", "entry_alloca",
                                    "entry_naked",     "entry_asm",   "entry_static"};
// Those whose bound rests on a frame the assumptions give: checked from
// below only.
const std::set<std::string> kAssumedFrames = {"entry_array", "entry_alloca", "entry_naked", "entry_asm"};
// clang's .su names a static by its bare name: helper, of painted.c and of
// other.c, gets the larger of their frames beneath both.
const std::set<std::string> kMergedStatics = {"entry_tail", "entry_static"};

struct Bound {
  unsigned long bytes = 0;
  bool complete = false;
  std::string unknown;  // the JSON of what is unknown
};

// Each entry point's bound, from recur-stack's JSON.
std::map<std::string, Bound> bounds_in(const std::string& json) {
  std::map<std::string, Bound> bounds;
  for (size_t at = json.find("  {\"name\": \""); at != std::string::npos;
       at = json.find("  {\"name\": \"", at + 1)) {
    const size_t name = at + 12;
    Bound bound;
    const size_t bytes = json.find("\"bytes\": ", name) + 9;
    bound.bytes = json.compare(bytes, 4, "null") == 0 ? 0 : std::stoul(json.substr(bytes));
    bound.complete = json.compare(json.find("\"complete\": ", name) + 12, 4, "true") == 0;
    const size_t unknown = json.find("\"unknown\": [", name) + 12;
    bound.unknown = json.substr(unknown, json.find("],\n", unknown) - unknown);
    bounds[json.substr(name, json.find('"', name) - name)] = bound;
  }
  return bounds;
}

std::map<std::string, unsigned long> painted_in(const std::string& text) {
  std::map<std::string, unsigned long> painted;
  std::istringstream lines(text);
  std::string name;
  unsigned long bytes = 0;
  while (lines >> name >> bytes) painted[name] = bytes;
  return painted;
}

Outcome stack(const TempDir& dir, const std::vector<std::string>& files, const std::string& assumed) {
  std::vector<std::string> arguments = {"--json", "-a", assumed};
  for (const char* entry : kEntries) {
    arguments.push_back("-e");
    arguments.push_back(entry);
  }
  arguments.insert(arguments.end(), files.begin(), files.end());
  return testing::run_with(RECUR_STACK_BINARY, dir, arguments);
}

void copy_program(const TempDir& dir) {
  for (const char* file : {"painted.c", "other.c", "paint.S"}) {
    std::filesystem::copy(std::string(RECUR_TEST_DATA "/stack/painted/") + file, dir.file(file));
  }
}

// The site of the call through a pointer, as the .ci gives it.
std::string indirect_site(const std::string& ci) {
  const std::string edge = "targetname: \"__indirect_call\" label: \"";
  const size_t start = ci.find(edge) + edge.size();
  return ci.substr(start, ci.find('"', start) - start);
}

constexpr char kAssumed[] =
    "depth recurse 6\n"
    "frame array 512\nframe allocated 512\nframe entry_array 512\nframe entry_alloca 512\n"
    "frame naked_caller 16\nframe asm_caller 16\nframe entry_asm 16\n";

// Checks each bound against the painted stack; gives how far above it
// the bounds checked from both sides came, at most.
unsigned long check(const std::map<std::string, Bound>& bounds,
                    const std::map<std::string, unsigned long>& painted, bool clang,
                    const std::string& way) {
  unsigned long worst_margin = 0;
  for (const char* entry : kEntries) {
    const std::string name = entry;
    // LLVM's call graph shows no call through a pointer: its bounds are
    // never complete, and entry_pointer's misses target, as it says.
    if (clang && name == "entry_pointer") continue;
    if (bounds.count(name) == 0 || painted.count(name) == 0) {
      ADD_FAILURE() << way << ": no bound or no painted stack for " << name;
      continue;
    }
    const Bound& bound = bounds.at(name);
    const bool counts = clang ? bound.unknown == "{\"kind\": \"indirect\", \"name\": null, \"site\": null, "
                                                 "\"members\": null}"
                              : bound.complete;
    EXPECT_TRUE(counts) << way << ": " << name << " " << bound.unknown;
    if (!counts) continue;
    EXPECT_GE(bound.bytes, painted.at(name)) << way << ": " << name << " is below the painted stack";
    if (kAssumedFrames.count(name) > 0 || (clang && kMergedStatics.count(name) > 0)) continue;
    EXPECT_LE(bound.bytes, painted.at(name) + 192) << way << ": " << name << " is far above it";
    worst_margin = std::max(worst_margin, bound.bytes - painted.at(name));
  }
  return worst_margin;
}

TEST(PaintedStack, GccBoundsHoldThePaintedStack) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the painting is x86-64 assembly";
#endif
  if (!have("gcc")) GTEST_SKIP() << "no gcc";
  for (const std::string level : {"-O0", "-O2"}) {
    TempDir dir;
    copy_program(dir);
    shell(dir, "gcc " + level + " -ffunction-sections -fcallgraph-info=su -c painted.c other.c"
               " && gcc -c paint.S && gcc -Wl,-z,now painted.o other.o paint.o -o painted"
               " && ./painted > painted.txt");
    const std::map<std::string, unsigned long> painted = painted_in(read_file(dir.file("painted.txt")));
    write_file(dir.file("assumed.txt"), std::string(kAssumed) + "calls " +
                                            indirect_site(read_file(dir.file("painted.ci"))) + " target\n");
    // The objects beside the .ci files are read: the naked function and
    // the asm statement call what no call graph shows.
    write_file(dir.file("frames.txt"), "calls " + indirect_site(read_file(dir.file("painted.ci"))) +
                                           " target\ndepth recurse 6\n");
    const Outcome bare = stack(dir, {"painted.ci", "other.ci"}, "frames.txt");
    const std::map<std::string, Bound> unassumed = bounds_in(bare.output);
    for (const char* entry : {"entry_naked", "entry_asm"}) {
      EXPECT_FALSE(unassumed.at(entry).complete) << level << ": " << entry << "\n" << bare.output;
      EXPECT_NE(unassumed.at(entry).unknown.find("\"kind\": \"assembly\""), std::string::npos)
          << level << ": " << entry;
    }
    const Outcome outcome = stack(dir, {"painted.ci", "other.ci"}, "assumed.txt");
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    const unsigned long margin = check(bounds_in(outcome.output), painted, false, "gcc " + level);
    RecordProperty("gcc" + level + "_most_above_painted", static_cast<int>(margin));
  }
}

TEST(PaintedStack, ClangBoundsHoldThePaintedStack) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the painting is x86-64 assembly";
#endif
  if (!have("clang") || !have("llvm-link") || !have("opt")) GTEST_SKIP() << "no clang or LLVM";
  for (const std::string level : {"-O0", "-O2"}) {
    TempDir dir;
    copy_program(dir);
    shell(dir, "clang " + level + " -ffunction-sections -fstack-usage -c painted.c other.c"
               " && clang " + level + " -Xclang -disable-O0-optnone -emit-llvm -c painted.c -o painted.bc"
               " && clang " + level + " -Xclang -disable-O0-optnone -emit-llvm -c other.c -o other.bc"
               " && llvm-link painted.bc other.bc -o program.bc"
               " && opt -enable-new-pm=0 -dot-callgraph program.bc -o /dev/null"
               " && clang -c paint.S && clang -Wl,-z,now painted.o other.o paint.o -o painted"
               " && ./painted > painted.txt");
    write_file(dir.file("assumed.txt"), kAssumed);
    const Outcome outcome =
        stack(dir, {"painted.su", "other.su", "program.bc.callgraph.dot"}, "assumed.txt");
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    const unsigned long margin = check(bounds_in(outcome.output),
                                       painted_in(read_file(dir.file("painted.txt"))), true, "clang " + level);
    RecordProperty("clang" + level + "_most_above_painted", static_cast<int>(margin));
  }
}

}  // namespace
}  // namespace recur
