#include "call_graph_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace recur {

namespace {

constexpr unsigned char END_MARK = 0x1A;

constexpr std::array<bool, 256> make_separators() {
  std::array<bool, 256> separator{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    separator[static_cast<unsigned char>(c)] = true;
  }
  return separator;
}
constexpr std::array<bool, 256> SEPARATOR = make_separators();

}  // namespace

InputStream::InputStream(int fd)
    : fd_(fd), block_(new unsigned char[INPUT_BLOCK_SIZE]) {}

InputStream::InputStream(std::string_view bytes)
    : fd_(-1), memory_(bytes), block_(new unsigned char[INPUT_BLOCK_SIZE]) {}

InputStream::~InputStream() { close(); }

void InputStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Brings the next block; false at the end of input. The block is cut at its
// first 0x1A, after which nothing more is read.
bool InputStream::refill() {
  if (ended_) return false;
  size_t got = 0;
  if (fd_ >= 0) {
    ssize_t n;
    do {
      n = ::read(fd_, block_.get(), INPUT_BLOCK_SIZE);
    } while (n < 0 && errno == EINTR);
    if (n < 0) read_failed_ = true;
    got = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    got = memory_.size() < INPUT_BLOCK_SIZE ? memory_.size() : INPUT_BLOCK_SIZE;
    std::memcpy(block_.get(), memory_.data(), got);
    memory_.remove_prefix(got);
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  const void* mark = std::memchr(block_.get(), END_MARK, got);
  if (mark != nullptr) {
    got = static_cast<size_t>(static_cast<const unsigned char*>(mark) -
                              block_.get());
    ended_ = true;
  }
  cursor_ = block_.get();
  end_ = cursor_ + got;
  return got > 0;
}

bool InputStream::skip_separators() {
  for (;;) {
    while (cursor_ != end_) {
      if (!SEPARATOR[*cursor_]) return true;
      ++cursor_;
    }
    if (!refill()) return false;
  }
}

// Takes name bytes up to a separator, which stays unread. False when the
// input ended right after the name.
bool InputStream::read_name(std::string& name) {
  name.clear();
  for (;;) {
    const unsigned char* start = cursor_;
    const unsigned char* p = cursor_;
    while (p != end_ && !SEPARATOR[*p]) ++p;
    name.append(reinterpret_cast<const char*>(start),
                static_cast<size_t>(p - start));
    cursor_ = p;
    if (p != end_) return true;
    if (!refill()) return false;
  }
}

int read_call(InputStream& input, std::string& caller, std::string& callee) {
  if (!input.skip_separators()) return END_OF_INPUT;
  if (!input.read_name(caller)) return CALL_CUT_SHORT;
  if (!input.skip_separators()) return CALL_CUT_SHORT;
  // The arrow: its "-" is taken, a byte other than ">" after it is not.
  if (*input.cursor_ != '-') return CALL_CUT_SHORT;
  ++input.cursor_;
  if (!input.has_byte() || *input.cursor_ != '>') return CALL_CUT_SHORT;
  ++input.cursor_;
  if (!input.skip_separators()) return CALL_CUT_SHORT;
  input.read_name(callee);
  return WHOLE_CALL;
}

}  // namespace recur
