// The report stream and the messages: the bytes that reach "recur.prc" and
// standard error, and when they get there.
//
// Text output: every 0x0A is written as 0x0D 0x0A, no other byte changes.
// The report stream takes its buffer at the first byte, not at the open, and
// hands text to the file in whole blocks of REPORT_BLOCK_SIZE bytes
// (counted before translation): a block goes out when it is full and one more
// byte arrives, the rest at close(). A run that writes nothing never writes.
// Without a buffer (no memory) each byte goes out by itself, translated alike.
// A failed write is remembered, never retried; close() reports it.
#ifndef RECUR_REPORT_FILE_H_
#define RECUR_REPORT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace recur {

class ReportWriteback;

constexpr size_t REPORT_BLOCK_SIZE = 4096;
constexpr mode_t REPORT_FILE_MODE = 0644;

constexpr std::string_view OPEN_FAILED_MESSAGE = "Error while opening files...\n";
constexpr std::string_view READ_FAILED_MESSAGE = "Error while reading files...\n";
constexpr std::string_view WRITE_FAILED_MESSAGE = "Error while writing files...\n";
constexpr std::string_view OUT_OF_MEMORY_MESSAGE = "Out of memory...\n";

// Where translated bytes go: ::write by default; tests record each call.
using WriteFunction = ssize_t (*)(int fd, const void* bytes, size_t size);

// Where the buffer comes from: the heap by default, null when it is
// exhausted; tests can refuse it.
using BufferFunction = std::unique_ptr<char[]> (*)(size_t size);

class ReportStream {
 public:
  explicit ReportStream(int fd, WriteFunction write_function = nullptr,
                        BufferFunction buffer_function = nullptr);
  ~ReportStream();  // closes the file if close() was not called
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;

  // Appends the bytes of a line's text and one 0x0A, as "%s\n" would.
  void write_line(std::string_view text);

  // A report laid out ahead of time, already translated, handed over
  // block by block, in order and before any other byte: each block but the
  // last holds REPORT_BLOCK_SIZE bytes of text and goes to the file at
  // once; the last, of last_text_size bytes, stays for close(). The file
  // gets the same writes as line by line. Any thread may hand a block
  // over, one at a time.
  void write_block(const char* translated, size_t size);
  void keep_last_block(const char* translated, size_t size,
                       size_t last_text_size);

  // Has the file's blocks sent to the disk behind the writing once it holds
  // WRITE_BACK_STEP bytes (report_writeback.h): for a file emptied at its
  // open, which would have them sent at its close.
  void write_back_behind() { write_back_ = true; }

  // Asks the file system for the room of the next bytes of the report at
  // once, the file's size unchanged, rather than block by block as they are
  // written (on ext4 a quarter of the writes' time). A regular file's room
  // that is all found has nothing left for its close to send, so it is not
  // written back behind either. Where the room cannot be had, nothing
  // changes: the writes find it, or fail, as before.
  void reserve(size_t bytes);

  // Writes what the buffer holds, releases it and closes the file; all three
  // steps are taken whatever happens. False if any write or the close failed.
  bool close();

 private:
  void put(const char* bytes, size_t size);
  bool take_buffer();  // false: unbuffered
  void write_unbuffered(const char* translated, size_t size);
  void flush_buffer();
  void write_translated(const char* bytes, size_t size);  // unbuffered: 1 byte
  bool write_out(const char* translated, size_t size);

  int fd_;
  WriteFunction write_;
  BufferFunction take_buffer_;
  std::unique_ptr<char[]> buffer_;  // translated bytes of the current block
  size_t used_ = 0;                 // bytes in buffer_
  size_t text_in_block_ = 0;        // the same bytes before translation
  bool unbuffered_ = false;
  bool failed_ = false;
  bool write_back_ = false;
  size_t file_size_ = 0;  // the bytes written to the file
  std::unique_ptr<ReportWriteback> writeback_;
};

// Writes a message translated, in one write; a failure is lost unseen.
void write_message(int fd, std::string_view message);

}  // namespace recur

#endif  // RECUR_REPORT_FILE_H_
