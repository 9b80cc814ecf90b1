// The table read in parallel must be the table read call by call on one
// thread: the same names with the same ids and the same calls of every
// caller, whatever the chunks, the windows and the threads.
#include "table_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "call_graph_file.h"
#include "test_support.h"
#include "worker_pool.h"

namespace recur {
namespace {

using namespace std::string_literals;
using testing::describe;
using testing::load_calls;
using testing::load_calls_in_parallel;

std::string shaped(const std::string& shape, size_t size);

std::string serial_table(std::string_view call_graph) {
  ProcedureTable table;
  load_calls(call_graph, table);
  return describe(table);
}

std::string parallel_table(std::string_view call_graph, unsigned threads,
                           const BuildOptions& options) {
  ProcedureTable table;
  load_calls_in_parallel(call_graph, table, threads, options);
  return describe(table);
}

// Each of these puts something that a chunk edge could break in a short
// text; with chunks of 1 to 12 bytes and more, and windows of 1 and 3
// chunks, it stands at every edge.
const std::string kTricky[] = {
    "main -> parse\nparse -> main\n",
    "a -> b\r\nb -> a\r\n",                 // CR LF
    "a\n->\nb\nb\n->\na\n",                 // calls over lines
    "a ->b b ->a c\t->\vc",                 // arrows glued to the callee
    "-> -> x x -> ->\n-> -> -> -> -> ->",   // "->" as a name
    "a -> b\nc d\ne -> f\n",                // the quiet stop
    "a -> b -> c",                          // stop at the second arrow
    "a -> -> b c -> a",                     // a call of "->"
    "a -> b\x1A" "c -> d\n",                // 0x1A
    "x -> x \x1A",
    "a -> b \x1A\nc -> d\nd -> c\n",      // whole calls after the 0x1A
    "a\0b -> c\0\0 c -> a\0"s,              // 0x00 cutting names
    "\0 -> \0\0\0 \0\0 -> ->\0x"s,          // empty names, "->" and 0x00
    "a - > b",
    "a -->b",
    "a -> b c -",                           // a lone "-" at the end
    "a -> b c ->",
    "   \n\n  ",
    "",
    "f -> f f -> f f -> g g -> f",          // one caller over and over
    std::string(40, 'L') + " -> " + std::string(40, 'L') + "\n" +
        std::string(37, 'M') + "\0" + std::string(30, 'm') + " -> ->" +
        std::string(50, 'L'),               // words longer than the chunks
};

// Bytes in memory are read as a regular file is: in stretches, or (as a
// stream) in chunks.
TEST(ReadInParallel, TrickyTextsAtEveryChunkEdge) {
  for (const std::string& text : kTricky) {
    const std::string expected = serial_table(text);
    for (size_t chunk = 1; chunk <= 12; ++chunk) {
      for (const size_t window : {size_t{1}, size_t{3}}) {
        for (const unsigned threads : {1u, 4u}) {
          for (const bool stretches : {true, false}) {
            BuildOptions options;
            options.chunk_bytes = chunk;
            options.stretch_bytes = chunk;
            options.long_word_bytes = chunk + 8;
            options.window_chunks = window;
            options.read_stretches = stretches;
            ASSERT_EQ(parallel_table(text, threads, options), expected)
                << "text \"" << text << "\", chunks of " << chunk << ", windows of "
                << window << ", " << threads << " threads, stretches " << stretches;
          }
        }
      }
    }
  }
}

// A stream (a pipe's descriptor, never written) that serves text in short
// reads of 1 to 40 bytes, as a slow writer's pipe does: the reading pauses
// before each word a read leaves unfinished.
std::string_view served;
std::mt19937 serve_random;
ssize_t read_served(int, void* bytes, size_t size) {
  const size_t take = std::min({served.size(), size, size_t{1} + serve_random() % 40});
  std::memcpy(bytes, served.data(), take);
  served.remove_prefix(take);
  return static_cast<ssize_t>(take);
}

std::string table_from_stream(std::string_view text, unsigned threads,
                              BuildOptions options) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe");
  served = text;
  BlockInput input(ends[0], read_served);
  ProcedureTable table;
  WorkerPool pool(threads);
  options.one_by_one_below = 0;
  const bool read = read_calls(input, table, pool, options);
  ::close(ends[1]);
  return read ? describe(table) : "read failed";
}

TEST(ReadInParallel, ShortReadsOfAStreamGiveTheOneThreadTable) {
  for (const std::string& text : kTricky) {
    const std::string expected = serial_table(text);
    for (const size_t chunk : {size_t{1}, size_t{5}, size_t{64}}) {
      BuildOptions options;
      options.chunk_bytes = chunk;
      options.long_word_bytes = chunk + 8;
      options.window_chunks = 3;
      serve_random.seed(static_cast<unsigned>(chunk));
      ASSERT_EQ(table_from_stream(text, 4, options), expected)
          << "text \"" << text << "\", chunks of " << chunk;
    }
  }
  const std::string text = shaped("realistic", 2000);
  ASSERT_EQ(table_from_stream(text, 4, {}), serial_table(text));
}

// Whether the reading ended within a call, as the parallel reading tells
// it: what the one-thread reading tells.
TEST(ReadInParallel, TellsACallCutShortAsOneThreadDoes) {
  std::vector<std::string> texts(std::begin(kTricky), std::end(kTricky));
  texts.push_back("a -> b\nc");
  texts.push_back("a -> b\nc\x1A");
  texts.push_back("a -> b\n\x1A" "c");
  for (const std::string& text : texts) {
    ReadEnd one;
    {
      BlockInput input(text);
      ProcedureTable table;
      ASSERT_TRUE(read_calls_one_by_one(input, table, false, &one));
    }
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{64}}) {
      BlockInput input(text);
      ProcedureTable table;
      WorkerPool pool(4);
      BuildOptions options;
      options.chunk_bytes = chunk;
      options.window_chunks = 2;
      options.one_by_one_below = 0;
      ReadEnd many;
      ASSERT_TRUE(read_calls(input, table, pool, options, &many));
      EXPECT_EQ(many.cut_short, one.cut_short) << "text \"" << text << "\", chunks of " << chunk;
    }
  }
}

// The tricky texts one after another, with more and more in front, so that
// each lands at every offset of larger chunks too.
TEST(ReadInParallel, TrickyTextsShiftedThroughLargerChunks) {
  std::string all;
  for (const std::string& text : kTricky) {
    if (text.find_first_of("\x1A") != std::string::npos) continue;
    all += text + "\n";
  }
  for (size_t shift = 0; shift < 70; ++shift) {
    // Whole calls in front keep the reading going to the texts.
    std::string text;
    for (size_t i = 0; i < shift; ++i) {
      text.append("p").append(std::to_string(i % 7)).append(" -> q ");
    }
    text += std::string(shift % 5, ' ') + all;
    const std::string expected = serial_table(text);
    for (const bool stretches : {true, false}) {
      BuildOptions options;
      options.chunk_bytes = 64;
      options.window_chunks = 2;
      options.read_stretches = stretches;
      ASSERT_EQ(parallel_table(text, 3, options), expected)
          << "shift " << shift << ", stretches " << stretches;
    }
  }
}

// A call graph of many calls in the shapes of the benchmark.
std::string shaped(const std::string& shape, size_t size) {
  std::mt19937_64 random(11);
  std::string text;
  auto call = [&](const std::string& a, const std::string& b) {
    text.append(a).append(" -> ").append(b).append("\n");
  };
  auto name = [](const char* prefix, uint64_t i) {
    return std::string(prefix) + std::to_string(i);
  };
  for (size_t i = 0; i < size; ++i) {
    if (shape == "realistic") {  // callers together, mostly calling later
      for (int k = 0; k < 6; ++k) {
        const uint64_t to = random() % 50 == 0 ? i - i % 64 : i + random() % size;
        call(name("module_verb_noun", i), name("module_verb_noun", to));
      }
    } else if (shape == "chain") {
      call(name("p", i), name("p", (i + 1) % size));
    } else if (shape == "layers") {
      for (int from = 0; from < 2; ++from) {
        for (int to = 0; to < 2; ++to) {
          call(name(from ? "b" : "a", i), name(to ? "b" : "a", (i + 1) % size));
        }
      }
    } else if (shape == "runs") {  // callers of many calls in a row
      for (uint64_t k = 0; k < i % 600; ++k) {
        call(name("caller", i % 50), name("callee", random() % 100));
      }
      if (text.size() > size * 40) break;
    } else if (shape == "collide") {  // one chain: a shared 32-byte tail
      const std::string tail = "_shared_tail_of_thirty_two_bytes";
      call(name("c", i) + tail, name("c", random() % size) + tail);
    } else {  // scattered: calls in the order they happen
      call(name("f", random() % 300), name("f", random() % 300));
    }
  }
  return text;
}

TEST(ReadInParallel, EveryShapeGivesTheOneThreadTable) {
  for (const char* shape :
       {"realistic", "chain", "layers", "collide", "scattered", "runs"}) {
    const std::string text = shaped(shape, 20000);
    const std::string expected = serial_table(text);
    for (const size_t chunk : {size_t{97}, size_t{4096}, size_t{256 * 1024}}) {
      for (const unsigned threads : {1u, 2u, 8u}) {
        for (const bool stretches : {true, false}) {
          BuildOptions options;
          options.chunk_bytes = chunk;
          options.read_stretches = stretches;
          ASSERT_EQ(parallel_table(text, threads, options), expected)
              << shape << ", chunks of " << chunk << ", " << threads
              << " threads, stretches " << stretches;
        }
      }
    }
  }
}

// Every name hashed to 0, and so to one shard and one probe run: the
// look-ups must still tell the names apart.
TEST(ReadInParallel, EveryNameWithHashZero) {
  const std::string text = shaped("realistic", 300) + kTricky[0];
  ProcedureTable one(IndexHasher(5, 6, 0));
  load_calls(text, one);
  ProcedureTable many(IndexHasher(5, 6, 0));
  BuildOptions options;
  options.chunk_bytes = 512;
  load_calls_in_parallel(text, many, 4, options);
  EXPECT_EQ(describe(many), describe(one));
  EXPECT_EQ(describe(many), serial_table(text));
}

// Reads from an empty file's descriptor, but gives these blocks, then
// fails where failing_at says.
std::vector<std::string> blocks;
size_t failing_at = 0;
size_t next_block = 0;

ssize_t read_blocks(int, void* bytes, size_t size) {
  const size_t block = next_block++;
  if (block == failing_at) {
    errno = EIO;
    return -1;
  }
  if (block >= blocks.size()) return 0;
  EXPECT_LE(blocks[block].size(), size);
  std::memcpy(bytes, blocks[block].data(), blocks[block].size());
  return static_cast<ssize_t>(blocks[block].size());
}

// Reads the blocks above, from the first on, through read_function on an
// empty file's descriptor (a regular file, so a reader thread reads ahead),
// with four threads.
bool read_served_blocks(ReadFunction read_function, BuildOptions options) {
  testing::TempDir dir;
  testing::write_file(dir.file("empty"), "");
  next_block = 0;
  const int fd = ::open(dir.file("empty").c_str(), O_RDONLY);
  BlockInput input(fd, read_function);
  ProcedureTable table;
  WorkerPool pool(4);
  options.one_by_one_below = 0;
  return read_calls(input, table, pool, options);
}

// With small chunks the reader thread reads ahead of the steps, past the
// place where the reading stops: a read that fails there does not count.
TEST(ReadInParallel, ReadFailureAfterTheStopDoesNotCount) {
  // A quiet stop, or the 0x1A that ends the input (which the reader
  // thread leaves to the scan, reading on past it).
  struct Case {
    size_t stop_block;  // where stop stands, or none
    const char* stop;
    size_t failing_at;
    bool ok;
  };
  for (const Case c : {Case{SIZE_MAX, "", 40, false}, Case{3, "x y ", 40, true},
                       Case{39, "x y ", 40, true}, Case{SIZE_MAX, "", 1000, true},
                       Case{3, "f -> g \x1A", 4, true}, Case{39, "\x1A", 40, true},
                       Case{3, "x -\x1A", 4, true}}) {
    blocks.assign(100, "");
    for (size_t b = 0; b < blocks.size(); ++b) {
      blocks[b] = b == c.stop_block ? c.stop : "f -> g g -> f ";
      blocks[b].resize(INPUT_BLOCK_SIZE, ' ');
    }
    failing_at = c.failing_at;
    BuildOptions options;
    options.chunk_bytes = 4096;
    options.window_chunks = 2;
    EXPECT_EQ(read_served_blocks(read_blocks, options), c.ok)
        << "\"" << c.stop << "\" at " << c.stop_block << ", failing at "
        << c.failing_at;
  }
}

// Reading ends within a window of the block that holds the stop, however
// long the word after it (here a hole of 0x00 bytes, 1 GiB): before the
// word, where the reading stopped, or at it, in place of the arrow.
// Counted by every thread that reads a stretch.
std::atomic<size_t> bytes_read{0};
ssize_t read_counting(int fd, void* bytes, size_t size) {
  const ssize_t got = ::read(fd, bytes, size);
  if (got > 0) bytes_read += static_cast<size_t>(got);
  return got;
}

ssize_t pread_counting(int fd, void* bytes, size_t size, off_t offset) {
  const ssize_t got = ::pread(fd, bytes, size, offset);
  if (got > 0) bytes_read += static_cast<size_t>(got);
  return got;
}

TEST(ReadInParallel, NothingLongIsReadPastTheStop) {
  std::string calls;
  while (calls.size() < (size_t{3} << 20)) calls += "f -> g g -> f ";
  for (const char* stop : {"x y ", "x -> y z ", "x "}) {
    for (const unsigned threads : {1u, 4u}) {
      testing::TempDir dir;
      const std::string path = dir.file("call.grp");
      testing::write_file(path, calls + stop);
      ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
      const int fd = ::open(path.c_str(), O_RDONLY);
      for (const bool stretches : {true, false}) {
        BlockInput input(::dup(fd), stretches ? nullptr : read_counting,
                         stretches ? pread_counting : nullptr);
        ProcedureTable table;
        WorkerPool pool(threads);
        BuildOptions options;
        options.one_by_one_below = 0;
        bytes_read = 0;
        ASSERT_TRUE(read_calls(input, table, pool, options));
        EXPECT_LT(bytes_read.load(), calls.size() + (size_t{32} << 20)) << stop << threads;
        EXPECT_EQ(describe(table), serial_table(calls + stop)) << stop << threads;
      }
      ::close(fd);
    }
  }
}

// The kernel copies a block to a place off a cache line at half speed, and
// the reader thread's reads bound the run: every whole block of a chunk,
// after the bytes carried over from the chunk before, lands on one.
size_t misaligned = 0;
ssize_t read_noting_alignment(int fd, void* bytes, size_t size) {
  if (reinterpret_cast<uintptr_t>(bytes) % READ_ALIGNMENT != 0) ++misaligned;
  return read_blocks(fd, bytes, size);
}

TEST(ReadInParallel, BlocksAreReadToCacheLineEdges) {
  std::mt19937 random(7);
  blocks.assign(200, "");
  for (std::string& block : blocks) {
    while (block.size() < INPUT_BLOCK_SIZE) {
      block.append("p").append(std::to_string(random() % 5000));
      block.append(" -> q").append(std::to_string(random() % 5000)).append("\n");
    }
    block.resize(INPUT_BLOCK_SIZE);
  }
  failing_at = SIZE_MAX;
  misaligned = 0;
  BuildOptions options;
  options.chunk_bytes = 3 * INPUT_BLOCK_SIZE + 100;
  ASSERT_TRUE(read_served_blocks(read_noting_alignment, options));
  EXPECT_EQ(misaligned, 0u);
}

// A regular file read at offsets through this: served from file_bytes,
// whatever the file on disk holds, and failing wherever a read covers
// failing_byte.
std::string file_bytes;
size_t failing_byte = SIZE_MAX;
ssize_t pread_served(int, void* bytes, size_t size, off_t offset) {
  const auto at = static_cast<size_t>(offset);
  if (at <= failing_byte && failing_byte < at + size) {
    errno = EIO;
    return -1;
  }
  if (at >= file_bytes.size()) return 0;
  const size_t take = std::min(size, file_bytes.size() - at);
  std::memcpy(bytes, file_bytes.data() + at, take);
  return static_cast<ssize_t>(take);
}

// The same bytes as a stream, in blocks of INPUT_BLOCK_SIZE from the start:
// the reading that every other must agree with.
size_t served_offset = 0;
ssize_t read_served_in_turn(int fd, void* bytes, size_t size) {
  const ssize_t got = pread_served(fd, bytes, std::min(size, INPUT_BLOCK_SIZE),
                                   static_cast<off_t>(served_offset));
  if (got > 0) served_offset += static_cast<size_t>(got);
  return got;
}

// The table of a file that reads as file_bytes while its size on disk is
// disk_size: read on one thread in blocks of INPUT_BLOCK_SIZE, or in
// stretches. "read failed" if so.
std::string table_served(size_t disk_size, bool one_by_one, BuildOptions options = {}) {
  testing::TempDir dir;
  const std::string path = dir.file("call.grp");
  testing::write_file(path, "");
  if (::truncate(path.c_str(), static_cast<off_t>(disk_size)) != 0) {
    throw std::runtime_error("truncate");
  }
  served_offset = 0;
  BlockInput input(::open(path.c_str(), O_RDONLY), one_by_one ? read_served_in_turn : nullptr,
                   one_by_one ? nullptr : pread_served);
  ProcedureTable table;
  bool read;
  if (one_by_one) {
    read = read_calls_one_by_one(input, table);
  } else {
    WorkerPool pool(4);
    if (options.one_by_one_below != SIZE_MAX) options.one_by_one_below = 0;
    read = read_calls(input, table, pool, options);
  }
  return read ? describe(table) : "read failed";
}

// A file that grows or shrinks between its size and its reading gives what
// one reading from its start gives: stretches up to the size it had, then
// on to its end; or up to where its reads give nothing.
TEST(ReadInParallel, AFileThatGrowsOrShrinksGivesWhatOneReadingGives) {
  failing_byte = SIZE_MAX;
  const std::string text = shaped("realistic", 3000);
  BuildOptions options;
  options.stretch_bytes = 8192;
  options.window_chunks = 5;
  for (const size_t read_size : {text.size(), size_t{100}, size_t{70000}, size_t{150001}}) {
    file_bytes = text.substr(0, read_size);
    for (const size_t disk_size : {size_t{1}, size_t{5000}, size_t{70000}, text.size(),
                                   text.size() + 100000}) {
      EXPECT_EQ(table_served(disk_size, false, options), serial_table(file_bytes))
          << "read as " << read_size << " bytes, " << disk_size << " on disk";
    }
  }
}

// A read that fails in any stretch, before the stop, fails the reading as
// one reading from the start fails; past the stop it does not count.
TEST(ReadInParallel, AReadFailureInAnyStretchCountsAsOneReadingCountsIt) {
  std::string calls;
  while (calls.size() < 60000) calls += "f -> g g -> f ";
  for (const char* stop : {"x y ", "\x1A", "x -> y\x1A", ""}) {
    file_bytes = calls + stop + calls;
    // Every few thousand bytes, and in the blocks just past the stop.
    std::vector<size_t> failings;
    for (size_t failing = 1000; failing < file_bytes.size(); failing += 4999) {
      failings.push_back(failing);
    }
    for (size_t past = 100; past < 3 * INPUT_BLOCK_SIZE; past += INPUT_BLOCK_SIZE) {
      failings.push_back(calls.size() + past);
    }
    for (const size_t failing : failings) {
      failing_byte = failing;
      const std::string expected = table_served(file_bytes.size(), true);
      for (const size_t stretch : {size_t{4096}, size_t{10000}}) {
        BuildOptions options;
        options.stretch_bytes = stretch;
        options.window_chunks = 3;
        EXPECT_EQ(table_served(file_bytes.size(), false, options), expected)
            << "stop \"" << stop << "\", failing at " << failing << ", stretches of "
            << stretch;
      }
      // Call by call, in blocks of FILE_BLOCK_SIZE.
      BuildOptions options;
      options.one_by_one_below = SIZE_MAX;
      EXPECT_EQ(table_served(file_bytes.size(), false, options), expected)
          << "stop \"" << stop << "\", failing at " << failing << ", one by one";
    }
  }
  failing_byte = SIZE_MAX;
}

// Calls of 7 bytes to size bytes, with word placed so that it starts at
// the byte at.
std::string calls_with(size_t size, size_t at, const std::string& word) {
  std::string text;
  while (text.size() + 7 <= at) text += "f -> g\n";
  text.append(at - text.size(), ' ');
  text += word;
  while (text.size() + 7 <= size) text += "f -> g\n";
  text.append(size - text.size(), '\n');
  return text;
}

// At the stretches' own sizes (what the tests above shrink): a stretch
// that ends within a word reads on past its end, and a read that fails
// there fails the reading as one reading from the start fails it.
TEST(ReadInParallel, AFailedReadPastAStretchsEndCountsFromItsBlock) {
  constexpr size_t kMiB = size_t{1} << 20;
  // The arrow's '-' is the last byte of a stretch.
  file_bytes = calls_with(14 * kMiB, 5 * kMiB - 1, "-> h\n");
  failing_byte = 5 * kMiB + 2000;
  const std::string expected = table_served(file_bytes.size(), true);
  EXPECT_EQ(expected, "read failed");
  EXPECT_EQ(table_served(file_bytes.size(), false), expected);
  failing_byte = SIZE_MAX;
}

// Stretches that read a byte differently (the file changed between their
// reads) give chunks that do not meet: the reading goes on as a stream,
// and gives what one reading of the bytes gives.
std::string changed_bytes;
size_t changed_at = SIZE_MAX;
ssize_t pread_changing(int fd, void* bytes, size_t size, off_t offset) {
  const ssize_t got = pread_served(fd, bytes, size, offset);
  const auto at = static_cast<size_t>(offset);
  // A read that starts at or after the changed byte's block sees it new.
  if (got > 0 && changed_at >= at && changed_at < at + static_cast<size_t>(got) &&
      at + INPUT_BLOCK_SIZE > changed_at) {
    static_cast<char*>(bytes)[changed_at - at] = 'X';
  }
  return got;
}

TEST(ReadInParallel, ChunksThatDoNotMeetAreReadAgainAsAStream) {
  constexpr size_t kMiB = size_t{1} << 20;
  file_bytes = calls_with(14 * kMiB, 5 * kMiB - 2, "q\nz -> z\n");  // the LF at 5 MiB - 1
  changed_at = 5 * kMiB - 1;
  failing_byte = SIZE_MAX;
  testing::TempDir dir;
  const std::string path = dir.file("call.grp");
  testing::write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file_bytes.size())), 0);
  BlockInput input(::open(path.c_str(), O_RDONLY), nullptr, pread_changing);
  ProcedureTable table;
  WorkerPool pool(4);
  BuildOptions options;
  options.one_by_one_below = 0;
  ASSERT_TRUE(read_calls(input, table, pool, options));
  EXPECT_EQ(describe(table), serial_table(file_bytes));
  changed_at = SIZE_MAX;
}

// What the reading gives must not hang on where a long word lies: with a
// word longer than a stretch's search early in the file, a bad block just
// past the stop's block does not count, as it does not with a short one.
TEST(ReadInParallel, ABadBlockPastTheStopNeverCountsAfterALongWord) {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kStop = 11537336;
  for (const size_t word : {size_t{1000}, size_t{300000}}) {
    std::string text = calls_with(kStop, 2000000, std::string(word, 'w') + " -> v\n");
    text.resize(kStop);
    text += "x y ";  // the quiet stop
    while (text.size() < 14 * kMiB) text += "f -> g\n";
    file_bytes = text;
    failing_byte = (kStop / INPUT_BLOCK_SIZE + 1) * INPUT_BLOCK_SIZE + 10;
    const std::string expected = table_served(file_bytes.size(), true);
    EXPECT_NE(expected, "read failed");
    const std::string table = table_served(file_bytes.size(), false);
    EXPECT_TRUE(table == expected) << "a word of " << word << ": " << table.substr(0, 40);
  }
  failing_byte = SIZE_MAX;
}

}  // namespace
}  // namespace recur
