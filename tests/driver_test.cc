#include "driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <string_view>
#include <vector>

#include "call_graph_file.h"
#include "procedure_table.h"
#include "test_support.h"

namespace recur {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The whole run in-process, on a directory of its own.
int run_in(const TempDir& dir, std::string* error,
           ReadFunction read_function = nullptr) {
  const int directory_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string error_path = dir.file("stderr.out");
  const int error_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int status = run(directory_fd, error_fd, read_function);
  ::close(error_fd);
  ::close(directory_fd);
  *error = read_file(error_path);
  return status;
}

// The callees of a procedure's calls, newest first.
std::vector<std::string> callees_of(const ProcedureTable& table, std::string_view caller) {
  std::vector<std::string> callees;
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    if (table.name(p) != caller) continue;
    for (CallId c = table.procedure(p).calls; c != NO_CALL; c = table.call(c).next) {
      callees.emplace_back(table.name(table.call(c).callee));
    }
  }
  return callees;
}

// The reader looks a caller up only when it changes: the lists must come
// out newest first whatever the runs of one caller, including a caller that
// comes back and the last run of the input.
TEST(ReadCalls, ListsEveryCallOfACallerNewestFirst) {
  ProcedureTable table;
  testing::load_calls(
      "f -> a\nf -> b\ng -> c\nf -> d\nf -> f\nh -> a\ng -> e\ng -> c\n", table);
  EXPECT_EQ(callees_of(table, "f"), (std::vector<std::string>{"f", "d", "b", "a"}));
  EXPECT_EQ(callees_of(table, "g"), (std::vector<std::string>{"c", "e", "c"}));
  EXPECT_EQ(callees_of(table, "h"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(callees_of(table, "a").empty());
  EXPECT_EQ(table.call_count(), 8u);
}

TEST(Run, WritesTheReportOfTheCallGraph) {
  TempDir dir;
  write_file(dir.file("call.grp"), "main -> f\nf -> main\nmain -> g\n");
  std::string error;
  EXPECT_EQ(run_in(dir, &error), EXIT_OK);
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_file(dir.file("recur.prc")), "f\r\nmain\r\n");
}

TEST(Run, MissingCallGraphGivesTheMessage) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(run_in(dir, &error), EXIT_FAILED);
  EXPECT_EQ(error, "Error while opening files...\r\n");
  EXPECT_EQ(read_file(dir.file("recur.prc")), "");
}

// Reads that give the blocks of failing_input in turn, then fail with an
// I/O error where failing_at says, instead of reading "call.grp".
std::vector<std::string> failing_input;
size_t failing_at = 0;
size_t reads_made = 0;

ssize_t read_then_fail(int, void* bytes, size_t size) {
  const size_t block = reads_made++;
  if (block == failing_at) {
    errno = EIO;
    return -1;
  }
  if (block >= failing_input.size()) return 0;
  const std::string& text = failing_input[block];
  EXPECT_LE(text.size(), size);
  std::memcpy(bytes, text.data(), text.size());
  return static_cast<ssize_t>(text.size());
}

// A block of exactly INPUT_BLOCK_SIZE bytes: text, then spaces.
std::string block_of(std::string text) {
  text.resize(INPUT_BLOCK_SIZE, ' ');
  return text;
}

struct ReadFailureCase {
  const char* what;
  std::vector<std::string> blocks;
  size_t failing_at;
  int status;
  const char* error;
  const char* report;
};

// A read that fails is a failure, wherever it comes, unless the input had
// ended before it: at a 0x1A or at the first call that is not whole, after
// which nothing more counts.
TEST(Run, ReadErrorsCountUntilTheInputHasEnded) {
  const ReadFailureCase cases[] = {
      {"the second block fails", {block_of("a -> a\n")}, 1, EXIT_FAILED,
       "Error while reading files...\r\n", ""},
      {"a later block fails", {block_of("a -> a\n"), block_of("b -> b\n"),
        block_of("c -> c\n")}, 3, EXIT_FAILED,
       "Error while reading files...\r\n", ""},
      {"a call cut short comes first", {block_of("a -> a\nb c\n")}, 1,
       EXIT_OK, "", "a\r\n"},
      {"a 0x1A comes first", {block_of("a -> a\n\x1A")}, 1, EXIT_OK, "",
       "a\r\n"},
  };
  for (const ReadFailureCase& c : cases) {
    TempDir dir;
    write_file(dir.file("call.grp"), "");
    write_file(dir.file("recur.prc"), "old\r\n");
    failing_input = c.blocks;
    failing_at = c.failing_at;
    reads_made = 0;
    std::string error;
    EXPECT_EQ(run_in(dir, &error, read_then_fail), c.status) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(read_file(dir.file("recur.prc")), c.report) << c.what;
  }
}

}  // namespace
}  // namespace recur
