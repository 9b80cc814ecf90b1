/*
 * Gathers bytes in a fixed buffer and hands them to the write function when it is full, on flush
 * or at destruction. Errors are kept in the stream rather than thrown, so a caller must flush and
 * look at the result before it is destroyed.
 */
#include "output_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recur {

OutputStream::OutputStream(int fd, WriteFunction write_function)
    : fd_(fd),
      write_(write_function ? write_function : ::write),
      buffer_(new char[kBufferSize]) {}

OutputStream::~OutputStream() { flush(); }

void OutputStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kBufferSize) flush();
    const size_t take = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
  }
}

bool OutputStream::flush() {
  const char* at = buffer_.get();
  size_t left = used_;
  // Emptied before writing: after an error the unwritten bytes are dropped, and later writes still
  // find room.
  used_ = 0;
  while (left > 0 && !stopped()) {
    const ssize_t written = write_(fd_, at, left);
    if (written < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      (errno == EPIPE ? reader_gone_ : failed_) = true;
      error_number_ = errno;
    } else if (written == 0) {
      failed_ = true;
      error_number_ = EIO;
    } else {
      // A write may take only part of the bytes; the loop goes on with the rest.
      at += written;
      left -= static_cast<size_t>(written);
    }
  }
  return !failed_;
}

}  // namespace recur
