#include "report_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "report_writeback.h"
#include "test_support.h"

namespace recur {
namespace {

// Every write the stream makes, as it makes it.
std::vector<std::string> recorded_writes;

ssize_t record_write(int, const void* bytes, size_t size) {
  recorded_writes.emplace_back(static_cast<const char*>(bytes), size);
  return static_cast<ssize_t>(size);
}

ssize_t fail_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

std::unique_ptr<char[]> no_buffer(size_t) { return nullptr; }

// A line of length bytes in all, its 0x0A included.
std::string line_of(size_t length) { return std::string(length - 1, 'n'); }

class ReportStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_writes.clear();
    fd_ = ::dup(STDOUT_FILENO);  // closed by the stream; never written to
  }
  int fd_ = -1;
};

TEST_F(ReportStreamTest, NothingWrittenMeansNoWriteAtAll) {
  ReportStream report(fd_, record_write);
  EXPECT_TRUE(report.close());
  EXPECT_TRUE(recorded_writes.empty());
}

TEST_F(ReportStreamTest, TextOfExactlyOneBlockGoesOutInOneWriteAtTheClose) {
  ReportStream report(fd_, record_write);
  report.write_line(line_of(4000));
  report.write_line(line_of(96));
  EXPECT_TRUE(recorded_writes.empty());
  ASSERT_TRUE(report.close());
  ASSERT_EQ(recorded_writes.size(), 1u);
  EXPECT_EQ(recorded_writes[0], line_of(4000) + "\r\n" + line_of(96) + "\r\n");
}

// With the heap exhausted at its first byte the stream goes without a
// buffer: every byte is written at once, by itself, a 0x0A as CR LF.
TEST_F(ReportStreamTest, WithoutABufferEveryByteGoesOutByItself) {
  ReportStream report(fd_, record_write, no_buffer);
  report.write_line("ab");
  EXPECT_EQ(recorded_writes, (std::vector<std::string>{"a", "b", "\r\n"}));
  report.write_line("c\nd");
  ASSERT_TRUE(report.close());
  EXPECT_EQ(recorded_writes, (std::vector<std::string>{"a", "b", "\r\n", "c",
                                                       "\r\n", "d", "\r\n"}));

  ReportStream failing(::dup(STDOUT_FILENO), fail_write, no_buffer);
  failing.write_line("x");
  EXPECT_FALSE(failing.close());
}

TEST_F(ReportStreamTest, TheByteAfterAFullBlockSendsTheBlock) {
  ReportStream report(fd_, record_write);
  report.write_line(line_of(4096));
  EXPECT_TRUE(recorded_writes.empty());  // full, but no further byte yet
  report.write_line("");                 // the 4097th byte
  ASSERT_EQ(recorded_writes.size(), 1u);
  EXPECT_EQ(recorded_writes[0], line_of(4096) + "\r\n");
  ASSERT_TRUE(report.close());
  ASSERT_EQ(recorded_writes.size(), 2u);
  EXPECT_EQ(recorded_writes[1], "\r\n");
}

TEST_F(ReportStreamTest, ManyLinesKeepTheirBytesInBlocks) {
  ReportStream report(fd_, record_write);
  std::string expected;
  size_t text_length = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "procedure_" + std::to_string(i);
    report.write_line(name);
    expected += name + "\r\n";
    text_length += name.size() + 1;
  }
  ASSERT_TRUE(report.close());
  std::string written;
  for (const std::string& w : recorded_writes) written += w;
  EXPECT_EQ(written, expected);
  EXPECT_EQ(recorded_writes.size(), (text_length + REPORT_BLOCK_SIZE - 1) / REPORT_BLOCK_SIZE);
}

TEST_F(ReportStreamTest, HighBytesAndCarriageReturnsPassUnchanged) {
  ReportStream report(fd_, record_write);
  report.write_line("caf\xE9");
  report.write_line("a\rb\x1A\xFF");
  ASSERT_TRUE(report.close());
  ASSERT_EQ(recorded_writes.size(), 1u);
  EXPECT_EQ(recorded_writes[0], "caf\xE9\r\na\rb\x1A\xFF\r\n");
}

TEST_F(ReportStreamTest, AFailedWriteIsReportedAtTheClose) {
  ReportStream report(fd_, fail_write);
  for (int i = 0; i < 2000; ++i) report.write_line("name");
  EXPECT_FALSE(report.close());
}

// Blocks sent to the disk behind the writing, or room reserved ahead of
// them (more than is written, as when a write fails): the same bytes in the
// file, and no more, whether the report ends on a step or not.
TEST(ReportStreamWriteBack, LeavesTheFileAsWritten) {
  const size_t step_lines = WRITE_BACK_STEP / 256;
  const struct {
    size_t lines;
    size_t reserved;
  } cases[] = {{3 * step_lines, 0},
               {3 * step_lines + 1000, 0},
               {3 * step_lines + 1000, 2 * WRITE_BACK_STEP},
               {1000, 10 * WRITE_BACK_STEP}};
  for (const auto& [lines, reserved] : cases) {
    testing::TempDir dir;
    const std::string path = dir.file("recur.prc");
    testing::write_file(path, std::string(1000, 'x'));
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ReportStream report(fd);
    report.write_back_behind();
    report.reserve(reserved);
    std::string expected;
    for (size_t i = 0; i < lines; ++i) {
      const std::string name =
          std::string(250, static_cast<char>('a' + i % 26)) + std::to_string(1000 + i % 9000);
      report.write_line(name);
      expected += name + "\r\n";
    }
    ASSERT_TRUE(report.close());
    EXPECT_TRUE(testing::read_file(path) == expected)
        << lines << " lines, " << reserved << " bytes reserved";
  }
}

TEST(WriteMessage, ArrivesTranslatedInOneWrite) {
  testing::TempDir dir;
  const std::string path = dir.file("stderr");
  {
    testing::write_file(path, "");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    write_message(fd, OPEN_FAILED_MESSAGE);
    ::close(fd);
  }
  const std::string bytes = testing::read_file(path);
  EXPECT_EQ(bytes.size(), 30u);
  EXPECT_EQ(bytes, "Error while opening files...\r\n");
}

}  // namespace
}  // namespace recur
