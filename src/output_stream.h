// Standard output of the companion programs: one buffer, one flush.
//
// A write that fails because the reader has gone (EPIPE: the output went
// into "| head") ends the output quietly: nothing more is written and
// reader_gone() says so. Any other failure (a full disk) is kept for
// failed(). SIGPIPE must be ignored for EPIPE to be seen.
#ifndef RECUR_OUTPUT_STREAM_H_
#define RECUR_OUTPUT_STREAM_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "report_file.h"

namespace recur {

class OutputStream {
 public:
  explicit OutputStream(int fd, WriteFunction write_function = nullptr);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void write(std::string_view bytes);
  void put(char byte) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = byte;
  }
  // Writes what the buffer holds; false if the output has failed.
  bool flush();

  bool reader_gone() const { return reader_gone_; }
  bool failed() const { return failed_; }
  int error_number() const { return error_number_; }  // of the failure
  // Nothing more will reach the reader.
  bool stopped() const { return reader_gone_ || failed_; }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;

  int fd_;
  WriteFunction write_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool reader_gone_ = false;
  bool failed_ = false;
  int error_number_ = 0;
};

}  // namespace recur

#endif  // RECUR_OUTPUT_STREAM_H_
