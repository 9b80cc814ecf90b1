#include "driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
