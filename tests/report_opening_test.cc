/*
 * Runs ReportOpening over a table of directory layouts, each built by its own prepare function in
 * a new temporary directory under the names "in" and "out". The loop opens the directory and the
 * input, hands both descriptors to the opening, checks which way it chose and takes the report's
 * descriptor from it. The report is read back only after the opening has been destroyed and that
 * descriptor closed.
 */
#include "report_opening.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace recur {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Only a large earlier report that is not the input, read from a regular
// file, is emptied while the input is read; every way, the report ends up
// open and empty.
TEST(ReportOpening, EmptiesOnlyALargeOtherReportWhileTheInputIsRead) {
  const std::string large(EMPTY_IN_BACKGROUND_FROM, 'x');
  struct Case {
    const char* what;
    void (*prepare)(const TempDir& dir, const std::string& large);
    bool in_background;
  };
  const Case cases[] = {
      {"a large earlier report",
       [](const TempDir& dir, const std::string& large) {
         write_file(dir.file("in"), "a -> a\n");
         write_file(dir.file("out"), large);
       },
       true},
      {"a small earlier report",
       [](const TempDir& dir, const std::string& large) {
         write_file(dir.file("in"), "a -> a\n");
         // One byte short of EMPTY_IN_BACKGROUND_FROM, while the case above has exactly that many:
         // together they pin the threshold as inclusive.
         write_file(dir.file("out"), large.substr(1));
       },
       false},
      {"no earlier report",
       [](const TempDir& dir, const std::string&) { write_file(dir.file("in"), ""); },
       false},
      {"the report a hard link to the input",
       [](const TempDir& dir, const std::string& large) {
         write_file(dir.file("in"), large);
         // Both names lead to one inode, so comparing paths would not show that emptying the
         // report also empties the input.
         std::filesystem::create_hard_link(dir.file("in"), dir.file("out"));
       },
       false},
      {"the report a symbolic link to the input",
       [](const TempDir& dir, const std::string& large) {
         write_file(dir.file("in"), large);
         std::filesystem::create_symlink(dir.file("in"), dir.file("out"));
       },
       false},
      {"the input a FIFO",
       [](const TempDir& dir, const std::string& large) {
         ASSERT_EQ(::mkfifo(dir.file("in").c_str(), 0600), 0);
         write_file(dir.file("out"), large);
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir, large);
    const int directory_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // O_NONBLOCK matters for the FIFO case: with no writer, a plain read-only open would wait
    // forever.
    const int input_fd = ::open(dir.file("in").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(input_fd, 0) << c.what;
    {
      ReportOpening opening(directory_fd, "out", input_fd);
      EXPECT_EQ(opening.in_background(), c.in_background) << c.what;
      EXPECT_FALSE(opening.failed()) << c.what;
      const int fd = opening.take();
      EXPECT_GE(fd, 0) << c.what;
      ::close(fd);
    }
    EXPECT_EQ(read_file(dir.file("out")), "") << c.what;
    ::close(input_fd);
    ::close(directory_fd);
  }
}

}  // namespace
}  // namespace recur
