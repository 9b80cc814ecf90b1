// Runs the built recur in a fresh directory and compares bytes: the report,
// standard error and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"
#include "test_support.h"

namespace recur {
namespace {

using namespace std::string_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr char kOpenFailed[] = "Error while opening files...\r\n";
constexpr char kReadFailed[] = "Error while reading files...\r\n";
constexpr char kWriteFailed[] = "Error while writing files...\r\n";

using testing::Outcome;
using testing::RunOptions;
using ErrorOutput = testing::Stream;

Outcome run_recur(const TempDir& dir, const RunOptions& options = {}) {
  return testing::run_program(RECUR_BINARY, dir, options);
}

Outcome run_on(std::string_view call_graph, const RunOptions& options = {}) {
  TempDir dir;
  write_file(dir.file("call.grp"), call_graph);
  return run_recur(dir, options);
}

const char kTypicalRun[] =
    "main -> parse\nparse -> expr\nexpr -> term\nterm -> expr\n"
    "term -> factor\nfactor -> expr\nmain -> main\nmain -> print\n";

struct EndToEndCase {
  const char* what;
  std::string call_graph;
  std::string report;
};

TEST(EndToEnd, ReportsAreExactBytes) {
  const EndToEndCase cases[] = {
      {"typical run", kTypicalRun, "factor\r\nmain\r\nexpr\r\nterm\r\n"},
      {"mutual recursion", "main -> f\nf -> main\n", "f\r\nmain\r\n"},
      {"no cycle", "a -> b\n", ""},
      {"empty input", "", ""},
      {"high byte in a name", "caf\xE9 -> caf\xE9\n", "caf\xE9\r\n"},
      {"empty name calling itself", "\0 -> \0"s, "\r\n"},
      {"third call lacks its arrow", "a -> b\nb -> a\nc d\nc -> c\n", "a\r\nb\r\n"},
      {"the same call twice", "a -> a\na -> a\n", "a\r\n"},
      {"shared chain", "ba -> ac\nac -> ba\n", "ba\r\nac\r\n"},
      {"CR LF, lone CR and 0x1A", "x -> y\r\ny -> x\rz -> z\x1Aq -> q\n", "x\r\ny\r\nz\r\n"},
      {"0xA0 is a name byte after the arrow", "a ->\xA0" "a", ""},
      {"0x1A early in the first block ends the whole input",
       " \x1A" + std::string(4094, ' ') + "a ->a", ""},
      {"0x1A as the last byte", "a ->a\x1A", "a\r\n"},
      // The index hash of "WROu7nkR" is 0, the value of an empty slot's tag.
      {"a caller whose index hash is 0", [] {
         std::string text;
         for (int i = 0; i < 9; ++i) text += "WROu7nkR -> f\n";
         return text;
       }(), ""},
  };
  for (const EndToEndCase& c : cases) {
    const Outcome outcome = run_on(c.call_graph);
    EXPECT_EQ(outcome.status, 0) << c.what;
    EXPECT_EQ(outcome.error, "") << c.what;
    EXPECT_EQ(outcome.report, c.report) << c.what;
  }
}

TEST(EndToEnd, ArgumentsChangeNothing) {
  RunOptions options;
  options.arguments = {"--help", "-o", "x", "call.grp"};
  const Outcome outcome = run_on(kTypicalRun, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.report, "factor\r\nmain\r\nexpr\r\nterm\r\n");
}

TEST(EndToEnd, LongNamesAreKeptWhole) {
  for (size_t length : {size_t{255}, size_t{256}, size_t{100000}}) {
    // Differing only in their first byte, both fall into one chain.
    std::string a(length, 'x');
    std::string b(length, 'x');
    a[0] = 'a';
    b[0] = 'b';
    const Outcome outcome = run_on(a + " -> " + b + "\n" + b + " -> " + a + "\n");
    EXPECT_EQ(outcome.status, 0) << length;
    EXPECT_EQ(outcome.report, a + "\r\n" + b + "\r\n") << length;
  }
}

// A FIFO as "call.grp" is read as it comes, and the run ends where its
// reading ends (its first 0x1A, a word that cannot be the arrow), while
// the writer still holds the FIFO open.
TEST(EndToEnd, FifoEndsWhereItsReadingEnds) {
  struct Case {
    std::string graph;
    const char* report;
  };
  for (const Case& c : {Case{"a -> b\nb -> a\n\x1A" "c -> c\n", "a\r\nb\r\n"},
                        Case{"a -> a\n\x1A", "a\r\n"},
                        Case{"a -> a\nb c", "a\r\n"},
                        Case{"a -> a\nb -x", "a\r\n"},
                        Case{"b -> a\na -> a\nb " + std::string(100000, 'c'), "a\r\n"}}) {
    TempDir dir;
    const std::string path = dir.file("call.grp");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::mutex mutex;
    std::condition_variable done;
    bool run_over = false;
    bool closed_early = false;
    // A reading that stops before the FIFO's end may leave the writer
    // with bytes no one reads: EPIPE, not a signal that ends the tests.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    std::thread writer([&] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      // Written whole, the reader taking what the pipe cannot hold, or
      // until the reader has closed it.
      bool written = true;
      for (size_t at = 0; at < c.graph.size() && written;) {
        const ssize_t n = ::write(fd, c.graph.data() + at, c.graph.size() - at);
        written = n > 0 || errno == EPIPE;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      std::unique_lock<std::mutex> lock(mutex);
      // A run that waited for the end of the FIFO would be over only after
      // this gives up.
      closed_early = !done.wait_for(lock, std::chrono::seconds(30), [&] { return run_over; });
      ::close(fd);
      closed_early = closed_early || !written;
    });
    const Outcome outcome = run_recur(dir);
    {
      std::lock_guard<std::mutex> lock(mutex);
      run_over = true;
    }
    done.notify_one();
    writer.join();
    ::sigaction(SIGPIPE, &before, nullptr);
    EXPECT_FALSE(closed_early) << c.graph.substr(0, 20);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.report, c.report) << c.graph.substr(0, 20);
  }
}

// call.grp as a FIFO, written whole by a thread and then closed.
Outcome run_through_fifo(const std::string& call_graph) {
  TempDir dir;
  const std::string path = dir.file("call.grp");
  if (::mkfifo(path.c_str(), 0600) != 0) return {};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t at = 0; at < call_graph.size();) {
      const ssize_t n = ::write(fd, call_graph.data() + at, call_graph.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  Outcome outcome = run_recur(dir);
  writer.join();
  return outcome;
}

// Where the reading ends, at the edges of the blocks and of the long
// words that the parallel reading keeps apart (from 16 MiB on): the same
// report from a file and through a pipe.
TEST(EndToEnd, WhereTheReadingEndsAsFileAndAsPipe) {
  const std::string x(70000, 'x');
  auto padded = [](std::string text) {
    text.resize(size_t{17} << 20, '\n');
    return text;
  };
  struct Case {
    const char* what;
    std::string call_graph;
    std::string report;
  };
  std::string mark_at_block_end = "a -> b\n";
  mark_at_block_end.resize(4095, ' ');
  mark_at_block_end += "\x1A" "b -> a\n";
  const Case cases[] = {
      {"a 0x1A as a block's last byte", mark_at_block_end, ""},
      {"a 0x00 in a long word's later block",
       padded("a -> " + x + "\0"s + std::string(10000, 'y') + "\n" + x + " -> a\n"),
       testing::report_for("a -> " + x + "\n" + x + " -> a\n")},
      {"a long word that is the arrow and a 0x00", padded("x ->\0"s + std::string(70000, 'y') + " x -> q\n"),
       ""},
  };
  for (const Case& c : cases) {
    const Outcome from_file = run_on(c.call_graph);
    EXPECT_EQ(from_file.status, 0) << c.what;
    EXPECT_EQ(from_file.report, c.report) << c.what;
    const Outcome through_pipe = run_through_fifo(c.call_graph);
    EXPECT_EQ(through_pipe.status, 0) << c.what;
    EXPECT_EQ(through_pipe.report, c.report) << c.what;
  }
}

struct FailureCase {
  const char* what;
  void (*prepare)(const TempDir& dir);
  const char* error;
  bool report_left_empty;  // else "recur.prc" is not a regular file
};

// Every failure: its one message, status 1, and no report left behind, not
// even an earlier one.
TEST(EndToEnd, FailuresGiveTheirMessageAndStatusOne) {
  const FailureCase cases[] = {
      {"no call.grp", [](const TempDir&) {}, kOpenFailed, true},
      {"no call.grp, a longer earlier report",
       [](const TempDir& dir) { write_file(dir.file("recur.prc"), "old\r\nreport\r\n"); },
       kOpenFailed, true},
      {"call.grp is a directory",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("call.grp"));
         write_file(dir.file("recur.prc"), "old\r\n");
       },
       kOpenFailed, true},
      {"recur.prc is a directory",
       [](const TempDir& dir) {
         write_file(dir.file("call.grp"), kTypicalRun);
         std::filesystem::create_directory(dir.file("recur.prc"));
       },
       kOpenFailed, false},
      // Reading /proc/self/mem from offset 0 fails with an I/O error.
      {"reading call.grp fails",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("/proc/self/mem", dir.file("call.grp"));
         write_file(dir.file("recur.prc"), "old\r\n");
       },
       kReadFailed, true},
      {"the disk is full",
       [](const TempDir& dir) {
         write_file(dir.file("call.grp"), kTypicalRun);
         std::filesystem::create_symlink("/dev/full", dir.file("recur.prc"));
       },
       kWriteFailed, false},
  };
  for (const FailureCase& c : cases) {
    TempDir dir;
    c.prepare(dir);
    const Outcome outcome = run_recur(dir);
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    if (c.report_left_empty) {
      EXPECT_EQ(outcome.report, "") << c.what;
    } else {
      EXPECT_FALSE(outcome.report.has_value()) << c.what;
    }
  }
}

// The message's 30 bytes, whatever standard error is.
TEST(EndToEnd, MessageArrivesWholeThroughAPipeAndOnATerminal) {
  for (ErrorOutput output : {ErrorOutput::kPipe, ErrorOutput::kTerminal}) {
    TempDir dir;
    RunOptions options;
    options.error = output;
    const Outcome outcome = run_recur(dir, options);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error, kOpenFailed);
  }
}

// Whatever standard error is, a failed run ends with status 1; a message
// that cannot be written is lost, the process is not killed for it.
TEST(EndToEnd, FailureEndsWithStatusOneWhenStandardErrorIsAGonePipe) {
  TempDir dir;
  write_file(dir.file("recur.prc"), "old\r\n");
  RunOptions options;
  options.error = ErrorOutput::kGonePipe;
  const Outcome outcome = run_recur(dir, options);
  EXPECT_EQ(outcome.status, 1);  // not 128 + SIGPIPE
  EXPECT_EQ(outcome.report, "");
}

// With standard input and error closed, "call.grp" and "recur.prc" would be
// opened as descriptors 0 and 2, and the message would land in the report.
// It must be lost instead.
TEST(EndToEnd, ClosedStandardErrorLosesTheMessage) {
  TempDir dir;
  std::filesystem::create_symlink("/proc/self/mem", dir.file("call.grp"));
  RunOptions options;
  options.error = ErrorOutput::kClosed;
  const Outcome outcome = run_recur(dir, options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.report, "");
}

// Created with mode 0644, whatever the umask lets through beyond it.
TEST(EndToEnd, NewReportIsAWritableOrdinaryFile) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    TempDir dir;
    write_file(dir.file("call.grp"), kTypicalRun);
    RunOptions options;
    options.umask = mask;
    ASSERT_EQ(run_recur(dir, options).status, 0);
    struct stat status;
    ASSERT_EQ(::stat(dir.file("recur.prc").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "umask " << mask;
  }
}

// A cycle through count procedures "p0" .. "p{count-1}", in input order.
std::string cycle_of(size_t count) {
  std::string text;
  text.reserve(count * 20);
  for (size_t i = 0; i < count; ++i) {
    text += 'p';
    text += std::to_string(i);
    text += " -> p";
    text += std::to_string((i + 1) % count);
    text += '\n';
  }
  return text;
}

// Small and large: a large one is emptied while the calls are read.
TEST(EndToEnd, LongerEarlierReportIsFullyReplaced) {
  for (const size_t size : {size_t{10000}, size_t{3} << 20}) {
    TempDir dir;
    write_file(dir.file("recur.prc"), std::string(size, 'x'));
    write_file(dir.file("call.grp"), "f -> f\n");
    const Outcome outcome = run_recur(dir);
    EXPECT_EQ(outcome.status, 0) << size;
    EXPECT_EQ(outcome.report, "f\r\n") << size;
  }
}

// Where the report is the call graph itself, it is emptied before a byte is
// read; where it cannot be opened, that is the failure, whatever the
// reading did, and an earlier report stays as it was.
TEST(EndToEnd, LargeEarlierReportIsEmptiedBeforeItCouldMatter) {
  const std::string large_graph = cycle_of(300000);
  const std::string large_report(size_t{3} << 20, 'x');
  struct Case {
    const char* what;
    void (*link)(const std::string& from, const std::string& to);
    bool read_fails;
    rlim_t free_descriptors;
    int status;
    std::string error;
    std::string report;
  };
  auto hard_link = [](const std::string& from, const std::string& to) {
    std::filesystem::create_hard_link(from, to);
  };
  auto symbolic_link = [](const std::string& from, const std::string& to) {
    std::filesystem::create_symlink(from, to);
  };
  const Case cases[] = {
      {"recur.prc a hard link to call.grp", hard_link, false, RLIM_INFINITY,
       0, "", ""},
      {"recur.prc a symbolic link to call.grp", symbolic_link, false,
       RLIM_INFINITY, 0, "", ""},
      {"no descriptor for recur.prc", nullptr, false, 1, 1, kOpenFailed,
       large_report},
      {"no descriptor for recur.prc, and reading fails", nullptr, true, 1, 1,
       kOpenFailed, large_report},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.read_fails) {
      std::filesystem::create_symlink("/proc/self/mem", dir.file("call.grp"));
    } else {
      write_file(dir.file("call.grp"), large_graph);
    }
    if (c.link != nullptr) {
      c.link(dir.file("call.grp"), dir.file("recur.prc"));
    } else {
      write_file(dir.file("recur.prc"), large_report);
    }
    RunOptions options;
    options.free_descriptors = c.free_descriptors;
    const Outcome outcome = run_recur(dir, options);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_EQ(outcome.report, c.report) << c.what;
  }
}

// A write that fails leaves what reached the file before it: the start of
// the report, cut where the limit fell.
TEST(EndToEnd, FileSizeLimitIsAWriteFailure) {
  std::string call_graph;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "procedure_" + std::to_string(100000 + i);
    call_graph += name + " -> " + name + "\n";
  }
  const std::string full = run_on(call_graph).report.value_or("");
  ASSERT_GT(full.size(), 40000u);
  RunOptions options;
  options.file_size = 4096;
  const Outcome outcome = run_on(call_graph, options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, kWriteFailed);
  EXPECT_EQ(outcome.report, full.substr(0, 4096));
}

TEST(EndToEnd, FullDiskWithNothingToWriteIsNoFailure) {
  TempDir dir;
  write_file(dir.file("call.grp"), "a -> b\n");
  std::filesystem::create_symlink("/dev/full", dir.file("recur.prc"));
  const Outcome outcome = run_recur(dir);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error, "");
}

// As deep as it is long: a walk that recursed on the machine stack would
// overflow it long before the end.
TEST(EndToEnd, CycleOfTenMillionProcedures) {
  constexpr size_t kCount = 10'000'000;
  TempDir dir;
  write_file(dir.file("call.grp"), cycle_of(kCount));
  const Outcome outcome = run_recur(dir);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error, "");
  ASSERT_TRUE(outcome.report.has_value());
  EXPECT_EQ(std::count(outcome.report->begin(), outcome.report->end(), '\n'),
            static_cast<std::ptrdiff_t>(kCount));
}

// 2^59 paths from the first layer to the last: a walk that followed every
// path would never end.
TEST(EndToEnd, SixtyLayersOfTwoEachCallingBothOfTheNext) {
  std::string call_graph;
  for (int layer = 0; layer + 1 < 60; ++layer) {
    for (const char* from : {"a", "b"}) {
      for (const char* to : {"a", "b"}) {
        call_graph += std::string(from) + std::to_string(layer) + " -> " + to +
                      std::to_string(layer + 1) + "\n";
      }
    }
  }
  call_graph += "a59 -> a0\n";
  const Outcome outcome = run_on(call_graph);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_TRUE(outcome.report.has_value());
  EXPECT_EQ(std::count(outcome.report->begin(), outcome.report->end(), '\n'), 118);
}

// AddressSanitizer and ThreadSanitizer map far more address space than any
// limit on it that a test would set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RECUR_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RECUR_UNDER_SANITIZER 1
#endif
#endif

// Run with too little address space for the graph: the tool must say so and
// fail, not crash.
TEST(EndToEnd, MemoryExhaustedIsAFailure) {
#ifdef RECUR_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer needs more address space than the limit";
#endif
  TempDir dir;
  write_file(dir.file("call.grp"), cycle_of(3'000'000));
  write_file(dir.file("recur.prc"), "old\r\n");
  RunOptions options;
  options.address_space = 96 << 20;
  const Outcome outcome = run_recur(dir, options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "Out of memory...\r\n");
  EXPECT_EQ(outcome.report, "");
}

// Memory follows what the table keeps, not what the file holds: these runs
// fit in a small address space. (A child's peak resident memory would count
// the pages of the test process it was forked from.) Under a sanitizer the
// runs go without the limit.
constexpr rlim_t kSmallAddressSpace = 32 << 20;

// After a name's first 0x00 the table keeps nothing, so neither does the
// reading: 256 MiB of 0x00 in one name (a sparse file) pass in little memory.
TEST(EndToEnd, ZerosAfterANameTakeNoMemory) {
  TempDir dir;
  const std::string path = dir.file("call.grp");
  write_file(path, "a -> a\nb\0"s);
  const off_t zeros = off_t{256} << 20;
  ASSERT_EQ(::truncate(path.c_str(), zeros), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << " -> b\n";
  }
  RunOptions options;
#ifndef RECUR_UNDER_SANITIZER
  options.address_space = kSmallAddressSpace;
#endif
  const Outcome outcome = run_recur(dir, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.report, "a\r\nb\r\n");
}

// One long name as caller and callee of many calls in a row: the calls
// waiting to be looked up must not each hold the name's room. In a small
// address space the run takes one thread; in a larger one several, and the
// chunks in flight must not hold the name each either.
TEST(EndToEnd, ManyCallsOfALongNameTakeItsRoomOnce) {
  struct Case {
    size_t name_bytes;
    int calls;
    rlim_t address_space;
  };
  // The last: a name far longer than a chunk, whose chunk holds one call.
  for (const Case c : {Case{1 << 20, 64, kSmallAddressSpace},
                       Case{4 << 20, 24, rlim_t{160} << 20},
                       Case{32 << 20, 2, rlim_t{384} << 20}}) {
    const std::string name(c.name_bytes, 'L');
    TempDir dir;
    {
      std::ofstream out(dir.file("call.grp"), std::ios::binary);
      for (int i = 0; i < c.calls; ++i) out << name << " -> " << name << "\n";
    }
    RunOptions options;
#ifndef RECUR_UNDER_SANITIZER
    options.address_space = c.address_space;
#endif
    const Outcome outcome = run_recur(dir, options);
    EXPECT_EQ(outcome.status, 0) << c.name_bytes;
    EXPECT_EQ(outcome.error, "") << c.name_bytes;
    EXPECT_EQ(outcome.report, name + "\r\n") << c.name_bytes;
  }
}

std::vector<std::string> sorted_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Call graphs of real C programs with their recursive sets known.
TEST(EndToEnd, RealPrograms) {
  const std::string data = RECUR_TEST_DATA "/realworld";
  int graphs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".grp") continue;
    ++graphs;
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".expected");
    const Outcome outcome = run_on(read_file(entry.path()));
    ASSERT_EQ(outcome.status, 0) << entry.path();
    ASSERT_TRUE(outcome.report.has_value());
    EXPECT_EQ(sorted_lines(*outcome.report, "\r\n"),
              sorted_lines(read_file(expected_path), "\n"))
        << entry.path();
  }
  EXPECT_EQ(graphs, 12);
}

}  // namespace
}  // namespace recur
