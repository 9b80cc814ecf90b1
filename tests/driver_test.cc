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
           ReadFunction read_function = nullptr, unsigned threads = 0) {
  const int directory_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string error_path = dir.file("stderr.out");
  const int error_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int status = run(directory_fd, error_fd, read_function, threads);
  ::close(error_fd);
  ::close(directory_fd);
  *error = read_file(error_path);
  return status;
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
// which nothing more counts, even when later blocks were read ahead. On one
// thread and on several.
TEST(Run, ReadErrorsCountUntilTheInputHasEnded) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back(block_of("a -> a\n"));
  std::vector<std::string> stop_then_more = many;
  stop_then_more[5] = block_of("a -> a\nb c\n");
  const std::string failed = "Error while reading files...\r\n";
  const ReadFailureCase cases[] = {
      {"the second block fails", {block_of("a -> a\n")}, 1, EXIT_FAILED,
       failed.c_str(), ""},
      {"a later block fails", many, 200, EXIT_FAILED, failed.c_str(), ""},
      {"a call cut short comes first", {block_of("a -> a\nb c\n")}, 1,
       EXIT_OK, "", "a\r\n"},
      {"a call cut short long before", stop_then_more, 250, EXIT_OK, "",
       "a\r\n"},
      {"a 0x1A comes first", {block_of("a -> a\n\x1A")}, 1, EXIT_OK, "",
       "a\r\n"},
      // The "-" might be the first half of "->": that takes the next byte.
      {"a lone - at the end of the last block", {"a -> a\nb -"}, 1,
       EXIT_FAILED, failed.c_str(), ""},
      {"a call cut short by a - in the block", {"a -> a\nb - "}, 1, EXIT_OK,
       "", "a\r\n"},
  };
  for (const unsigned threads : {1u, 4u}) {
    for (const ReadFailureCase& c : cases) {
      TempDir dir;
      write_file(dir.file("call.grp"), "");
      write_file(dir.file("recur.prc"), "old\r\n");
      failing_input = c.blocks;
      failing_at = c.failing_at;
      reads_made = 0;
      std::string error;
      EXPECT_EQ(run_in(dir, &error, read_then_fail, threads), c.status)
          << c.what << ", " << threads << " threads";
      EXPECT_EQ(error, c.error) << c.what;
      EXPECT_EQ(read_file(dir.file("recur.prc")), c.report) << c.what;
    }
  }
}

}  // namespace
}  // namespace recur
