/*
 * Checks how procedure names are escaped for display and how buffered output ends when a write
 * fails. The name test runs one table through both the terminal form and the DOT form. The stream
 * tests give OutputStream a write function of their own and the descriptor -1, so errors and order
 * are seen without a real file. What record receives collects in the shared string written, which
 * a test clears before use.
 */
#include "cycles/cycle_output.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace recur {
namespace {

using namespace std::string_literals;

// Names shown on a terminal, and in a DOT label.
TEST(ShownName, EscapesWhatATerminalActsOnAndNothingElse) {
  // The DOT form escapes the shown form again: a backslash byte is shown as two and becomes four
  // in the label.
  const std::string cases[][3] = {
      // name, shown, DOT label
      {"main", "main", "\"main\""},
      {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},  // UTF-8 stays
      {"caf\xE9", "caf\xE9", "\"caf\\\\xe9\""},  // not UTF-8: escaped for DOT
      {"\x1b[31mred", "\\x1b[31mred", "\"\\\\x1b[31mred\""},
      {"a\x7F" "b\x01", "a\\x7fb\\x01", "\"a\\\\x7fb\\\\x01\""},
      {"back\\slash", "back\\\\slash", "\"back\\\\\\\\slash\""},
      {"say\"hi\"", "say\"hi\"", "\"say\\\"hi\\\"\""},
      {"", "", "\"\""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80", "\xED\xA0\x80", "\"\\\\xed\\\\xa0\\\\x80\""},  // surrogate
      {"\xC0\xAF", "\xC0\xAF", "\"\\\\xc0\\\\xaf\""},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name(c[0]), c[1]) << c[0];
    EXPECT_EQ(dot_label(c[0]), c[2]) << c[0];
  }
  // A name with an escape byte and one with its shown form stay apart.
  EXPECT_NE(shown_name("\x1b"), shown_name("\\x1b"));
}

std::string written;
ssize_t record(int, const void* bytes, size_t size) {
  written.append(static_cast<const char*>(bytes), size);
  return static_cast<ssize_t>(size);
}

TEST(OutputStream, EndsQuietlyWhenTheReaderHasGone) {
  written.clear();
  OutputStream out(-1, [](int, const void*, size_t) -> ssize_t {
    errno = EPIPE;
    return -1;
  });
  out.write(std::string(100000, 'x'));
  EXPECT_TRUE(out.flush());
  EXPECT_TRUE(out.reader_gone());
  EXPECT_FALSE(out.failed());
}

TEST(OutputStream, AFullDiskIsAFailure) {
  OutputStream out(-1, [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  out.write("line\n");
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
}

TEST(OutputStream, WritesEverythingInOrder) {
  // The 30000 short writes come to 168890 bytes, and record must receive them without a gap or a
  // repeat.
  written.clear();
  {
    OutputStream out(-1, record);
    for (int i = 0; i < 30000; ++i) out.write(std::to_string(i) + "\n");
    EXPECT_TRUE(out.flush());
  }
  std::string expected;
  for (int i = 0; i < 30000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace recur
