#include "call_graph_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace recur {
namespace {

using namespace std::string_literals;
using Calls = std::vector<std::pair<std::string, std::string>>;

struct Reading {
  Calls calls;
  int last_result;
};

Reading read_all(std::string_view bytes) {
  InputStream input(bytes);
  NameBuffer caller;
  NameBuffer callee;
  Reading reading;
  int result;
  while ((result = read_call(input, caller, callee)) == WHOLE_CALL) {
    reading.calls.emplace_back(caller.table_name(), callee.table_name());
  }
  reading.last_result = result;
  return reading;
}

struct ReaderCase {
  std::string input;
  Calls calls;
  int last_result;
};

TEST(ReadCall, Cases) {
  const ReaderCase cases[] = {
      {"", {}, END_OF_INPUT},
      {" \t\n\v\f\r ", {}, END_OF_INPUT},
      {"main -> f\r\nf -> main\r\n", {{"main", "f"}, {"f", "main"}}, END_OF_INPUT},
      {"a -> b", {{"a", "b"}}, END_OF_INPUT},
      {"a ->b", {{"a", "b"}}, END_OF_INPUT},
      {"a\n->\nb", {{"a", "b"}}, END_OF_INPUT},
      {"a\v->\fb", {{"a", "b"}}, END_OF_INPUT},
      {"a -> b c -> d", {{"a", "b"}, {"c", "d"}}, END_OF_INPUT},
      {"a -> b\rc -> d", {{"a", "b"}, {"c", "d"}}, END_OF_INPUT},
      // The arrow needs a separator before it; "-" and ">" are name bytes.
      {"a->b", {}, CALL_CUT_SHORT},
      {"a->b -> c", {{"a->b", "c"}}, END_OF_INPUT},
      {"a -> b->c", {{"a", "b->c"}}, END_OF_INPUT},
      {"-> -> x", {{"->", "x"}}, END_OF_INPUT},
      {"a- > b", {}, CALL_CUT_SHORT},
      {"a - > b", {}, CALL_CUT_SHORT},
      {"a -->b", {}, CALL_CUT_SHORT},
      {"a-> b", {}, CALL_CUT_SHORT},
      {"a -", {}, CALL_CUT_SHORT},
      {"a -> ", {}, CALL_CUT_SHORT},
      {"a", {}, CALL_CUT_SHORT},
      // The quiet stop at the first call that is not whole.
      {"a -> b -> c", {{"a", "b"}}, CALL_CUT_SHORT},
      {"a -> -> b", {{"a", "->"}}, CALL_CUT_SHORT},
      {"a -> b\nEND\n", {{"a", "b"}}, CALL_CUT_SHORT},
      {"# comment\na -> b", {}, CALL_CUT_SHORT},
      {"a -> b\nc d\ne -> f\n", {{"a", "b"}}, CALL_CUT_SHORT},
      // 0x1A ends the input for good.
      {"a -> b\x1A" "c -> d", {{"a", "b"}}, END_OF_INPUT},
      {"a ->a\x1A", {{"a", "a"}}, END_OF_INPUT},  // a DOS end mark
      {"a -> \x1A" "b", {}, CALL_CUT_SHORT},
      {"ab\x1A" "cd -> e", {}, CALL_CUT_SHORT},
      {"\x1A" "a -> b", {}, END_OF_INPUT},
      // 0x00 is a name byte; the name the table holds ends before it.
      {"a\0b -> c"s, {{"a", "c"}}, END_OF_INPUT},
      {"\0 -> \0"s, {{"", ""}}, END_OF_INPUT},
      {"a\0-> -> b"s, {{"a", "b"}}, END_OF_INPUT},
      // High bytes, a byte-order mark and other control bytes are name bytes.
      {"\xEF\xBB\xBFmain -> f", {{"\xEF\xBB\xBFmain", "f"}}, END_OF_INPUT},
      {"caf\xE9 -> f", {{"caf\xE9", "f"}}, END_OF_INPUT},
      {"a\xA0-> b", {}, CALL_CUT_SHORT},
      {"a ->\xA0" "a", {{"a", "\xA0" "a"}}, END_OF_INPUT},  // not skipped
      {"a\x1C\x1F\x85 -> b", {{"a\x1C\x1F\x85", "b"}}, END_OF_INPUT},
  };
  for (const ReaderCase& c : cases) {
    const Reading reading = read_all(c.input);
    EXPECT_EQ(reading.calls, c.calls) << "input: " << c.input;
    EXPECT_EQ(reading.last_result, c.last_result) << "input: " << c.input;
  }
}

// The name as the table holds it ends before the first 0x00, also when the
// 0x00 stands in the second block of a name or the rest of the name runs
// over many blocks.
TEST(NameBuffer, TableNameEndsBeforeTheFirstNul) {
  const std::string long_name(INPUT_BLOCK_SIZE + 10, 'n');
  const std::string long_tail(3 * INPUT_BLOCK_SIZE + 5, 't');
  const std::string zeros(3 * INPUT_BLOCK_SIZE, '\0');
  const std::string cases[][3] = {
      // input, caller's table name, callee's table name
      {"a\0b -> c"s, "a", "c"},
      {"\0x -> y\0"s, "", "y"},
      {"a\0b\0c -> plain"s, "a", "plain"},
      {long_name + "\0tail -> x"s, long_name, "x"},
      {"a\0"s + long_tail + " -> b\0" + zeros + "\n", "a", "b"},
      {"z" + zeros + " -> " + zeros + "y", "z", ""},
  };
  for (const auto& c : cases) {
    InputStream input(c[0]);
    NameBuffer caller;
    NameBuffer callee;
    ASSERT_EQ(read_call(input, caller, callee), WHOLE_CALL);
    EXPECT_EQ(caller.table_name(), c[1]);
    EXPECT_EQ(callee.table_name(), c[2]);
  }
}

// Pads with spaces so that the text after it starts at byte offset.
std::string at_offset(size_t offset, std::string_view text) {
  return std::string(offset, ' ') + std::string(text);
}

TEST(ReadCall, CrLfSplitAcrossTheBlockBoundary) {
  const std::string input = at_offset(INPUT_BLOCK_SIZE - 7, "a -> b\r\nc -> d");
  ASSERT_EQ(input[INPUT_BLOCK_SIZE - 1], '\r');
  ASSERT_EQ(input[INPUT_BLOCK_SIZE], '\n');
  EXPECT_EQ(read_all(input).calls, (Calls{{"a", "b"}, {"c", "d"}}));
}

TEST(ReadCall, NameAndArrowAcrossTheBlockBoundary) {
  for (size_t back = 1; back <= 12; ++back) {
    const std::string input =
        at_offset(INPUT_BLOCK_SIZE - back, "caller_name -> callee_name\n");
    EXPECT_EQ(read_all(input).calls, (Calls{{"caller_name", "callee_name"}}))
        << "starting " << back << " bytes before the boundary";
  }
}

TEST(ReadCall, EndMarkAtTheBlockBoundary) {
  std::string input = at_offset(INPUT_BLOCK_SIZE - 6, "a -> b\x1A" "c -> d");
  EXPECT_EQ(read_all(input).calls, (Calls{{"a", "b"}}));
  input = at_offset(INPUT_BLOCK_SIZE - 5, "a -> b\x1A" "c -> d");
  EXPECT_EQ(read_all(input).calls, (Calls{{"a", "b"}}));
  // The mark as the very last byte of a block.
  input = at_offset(INPUT_BLOCK_SIZE - 6, "a ->a\x1A");
  ASSERT_EQ(input.size(), INPUT_BLOCK_SIZE);
  EXPECT_EQ(read_all(input).calls, (Calls{{"a", "a"}}));
}

// A 0x1A early in one block ends the whole input, not only that block.
TEST(ReadCall, EndMarkEndsEveryLaterBlockToo) {
  const std::string input = " \x1A" + std::string(INPUT_BLOCK_SIZE - 2, ' ') + "a ->a";
  const Reading reading = read_all(input);
  EXPECT_TRUE(reading.calls.empty());
  EXPECT_EQ(reading.last_result, END_OF_INPUT);
}

TEST(ReadCall, NamesOfAnyLengthAreReadWhole) {
  for (size_t length : {size_t{255}, size_t{256}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{100000}}) {
    const std::string caller(length, 'c');
    const std::string callee = std::string(length - 1, 'e') + "!";
    const Reading reading = read_all(caller + " -> " + callee + "\n");
    ASSERT_EQ(reading.calls.size(), 1u) << length;
    EXPECT_EQ(reading.calls[0].first, caller) << length;
    EXPECT_EQ(reading.calls[0].second, callee) << length;
  }
}

TEST(ReadCall, ManyCallsOverManyBlocks) {
  std::string input;
  Calls expected;
  for (int i = 0; i < 5000; ++i) {
    expected.emplace_back("caller" + std::to_string(i / 7), "callee" + std::to_string(i));
    input += expected.back().first + (i % 2 ? " -> " : "\r\n->\t") +
             expected.back().second + (i % 3 ? "\n" : "\r\n");
  }
  EXPECT_EQ(read_all(input).calls, expected);
}

}  // namespace
}  // namespace recur
