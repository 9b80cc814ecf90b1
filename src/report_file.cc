#include "report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "report_writeback.h"

namespace recur {

namespace {

// Writes all bytes, going on after a partial write or a signal.
bool write_fully(WriteFunction write_function, int fd, const char* bytes,
                 size_t size) {
  while (size > 0) {
    const ssize_t written = write_function(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// LF becomes CR LF. out must hold 2 * size bytes; gives the bytes made.
size_t translate(const char* bytes, size_t size, char* out) {
  char* o = out;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') *o++ = '\r';
    *o++ = bytes[i];
  }
  return static_cast<size_t>(o - out);
}

std::unique_ptr<char[]> heap_buffer(size_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

}  // namespace

ReportStream::ReportStream(int fd, WriteFunction write_function,
                           BufferFunction buffer_function)
    : fd_(fd),
      write_(write_function ? write_function : ::write),
      take_buffer_(buffer_function ? buffer_function : heap_buffer) {}

ReportStream::~ReportStream() {
  if (fd_ >= 0) close();
}

bool ReportStream::write_out(const char* translated, size_t size) {
  if (!write_fully(write_, fd_, translated, size)) return false;
  file_size_ += size;
  if (write_back_ && file_size_ >= WRITE_BACK_STEP) {
    if (!writeback_) {
      writeback_.reset(new (std::nothrow) ReportWriteback(fd_));
      if (!writeback_) write_back_ = false;
    }
    if (writeback_) writeback_->written(file_size_);
  }
  return true;
}

void ReportStream::reserve(size_t bytes) {
  struct stat status;
  if (bytes == 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(file_size_),
                  static_cast<off_t>(bytes)) == 0) {
    write_back_ = false;
  }
}

// The buffer holds the block's bytes already translated, up to twice
// REPORT_BLOCK_SIZE; text_in_block_ counts them as they were handed over,
// which is what decides when a block is full.
void ReportStream::write_line(std::string_view text) {
  // Most lines fit in the block and hold no 0x0A of their own.
  if (buffer_ && text_in_block_ + text.size() < REPORT_BLOCK_SIZE &&
      std::memchr(text.data(), '\n', text.size()) == nullptr) {
    char* to = buffer_.get() + used_;
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\r';
    to[text.size() + 1] = '\n';
    used_ += text.size() + 2;
    text_in_block_ += text.size() + 1;
    return;
  }
  put(text.data(), text.size());
  put("\n", 1);
}

bool ReportStream::take_buffer() {
  if (!buffer_ && !unbuffered_) {
    buffer_ = take_buffer_(2 * REPORT_BLOCK_SIZE);
    unbuffered_ = !buffer_;
  }
  return !unbuffered_;
}

// As without a buffer: each byte of text by itself, at once, a 0x0A as its
// CR LF (names hold no CR, so a CR is always a line end's).
void ReportStream::write_unbuffered(const char* translated, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const size_t one = translated[i] == '\r' ? 2 : 1;
    if (!write_out(translated + i, one)) failed_ = true;
    i += one - 1;
  }
}

void ReportStream::write_block(const char* translated, size_t size) {
  if (!take_buffer()) {
    write_unbuffered(translated, size);
  } else if (!write_out(translated, size)) {
    failed_ = true;
  }
}

void ReportStream::keep_last_block(const char* translated, size_t size,
                                   size_t last_text_size) {
  if (!take_buffer()) {
    write_unbuffered(translated, size);
    return;
  }
  std::memcpy(buffer_.get(), translated, size);
  used_ = size;
  text_in_block_ = last_text_size;
}

void ReportStream::put(const char* bytes, size_t size) {
  if (size > 0) take_buffer();
  if (unbuffered_) {
    for (size_t i = 0; i < size; ++i) write_translated(bytes + i, 1);
    return;
  }
  while (size > 0) {
    // A full block goes out only when a further byte arrives.
    if (text_in_block_ == REPORT_BLOCK_SIZE) flush_buffer();
    const size_t room = REPORT_BLOCK_SIZE - text_in_block_;
    const size_t take = size < room ? size : room;
    used_ += translate(bytes, take, buffer_.get() + used_);
    text_in_block_ += take;
    bytes += take;
    size -= take;
  }
}

void ReportStream::flush_buffer() {
  // The bytes of a failed write are dropped; later ones are still tried.
  if (used_ > 0 && !write_out(buffer_.get(), used_)) {
    failed_ = true;
  }
  used_ = 0;
  text_in_block_ = 0;
}

void ReportStream::write_translated(const char* bytes, size_t size) {
  char out[2];
  const size_t out_size = translate(bytes, size, out);
  if (!write_out(out, out_size)) failed_ = true;
}

bool ReportStream::close() {
  if (buffer_) flush_buffer();
  buffer_.reset();
  writeback_.reset();
  if (fd_ >= 0 && ::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

void write_message(int fd, std::string_view message) {
  char out[2 * 64];
  if (message.size() > sizeof out / 2) return;
  const size_t out_size = translate(message.data(), message.size(), out);
  write_fully(::write, fd, out, out_size);
}

}  // namespace recur
