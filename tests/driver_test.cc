#include "driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "procedure_table.h"
#include "test_support.h"

namespace recur {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The whole run in-process, on a directory of its own.
int run_in(const TempDir& dir, std::string* error) {
  const int directory_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string error_path = dir.file("stderr.out");
  const int error_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int status = run(directory_fd, error_fd);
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

}  // namespace
}  // namespace recur
