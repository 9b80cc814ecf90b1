#include "call_graph_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The block is followed by this many readable bytes, so that the scans
// below may load 16 bytes at any position before the end.
constexpr size_t kBlockPadding = 16;

// Bytes that end a run of name bytes copied as one: the separators, which
// end the name, and 0x00, which the table's name ends before.
constexpr std::array<bool, 256> make_stops() {
  std::array<bool, 256> stop = make_separators();
  stop[0] = true;
  return stop;
}
constexpr std::array<bool, 256> STOP = make_stops();

// The first byte in [p, p + left) for which is_stop holds, or p + left if
// there is none. Every byte that can stop a scan is at most 0x20.
template <const std::array<bool, 256>& is_stop>
const unsigned char* find_first(const unsigned char* p, size_t left) {
#if defined(__SSE2__)
  // 16 bytes at a time are tested for being at most 0x20 alone; the rare
  // other bytes up to 0x20 (control characters in a name) are looked up
  // and passed over.
  const __m128i space = _mm_set1_epi8(' ');
  for (size_t at = 0; at < left; at += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(low));
    while (mask != 0) {
      const size_t hit = at + static_cast<size_t>(__builtin_ctz(mask));
      if (hit >= left) return p + left;
      if (is_stop[p[hit]]) return p + hit;
      mask &= mask - 1;
    }
  }
  return p + left;
#else
  const unsigned char* end = p + left;
  while (p != end && !is_stop[*p]) ++p;
  return p;
#endif
}

}  // namespace

InputStream::InputStream(int fd, ReadFunction read_function)
    : fd_(fd),
      read_(read_function ? read_function : ::read),
      block_(new unsigned char[INPUT_BLOCK_SIZE + kBlockPadding]()) {}

InputStream::InputStream(std::string_view bytes)
    : fd_(-1),
      from_memory_(true),
      memory_(bytes),
      block_(new unsigned char[INPUT_BLOCK_SIZE + kBlockPadding]()) {}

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
  if (!from_memory_) {
    ssize_t n;
    do {
      n = read_(fd_, block_.get(), INPUT_BLOCK_SIZE);
    } while (n < 0 && errno == EINTR);
    if (n < 0) read_failed_ = true;
    got = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    got = memory_.size() < INPUT_BLOCK_SIZE ? memory_.size() : INPUT_BLOCK_SIZE;
    if (got > 0) std::memcpy(block_.get(), memory_.data(), got);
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

// Separators and names that lie within the block are the fast paths; the
// *_rest functions go on across blocks and past a 0x00.
[[gnu::always_inline]] inline bool InputStream::skip_separators() {
  while (cursor_ != end_ && SEPARATOR[*cursor_]) ++cursor_;
  return cursor_ != end_ || skip_separators_rest();
}

[[gnu::noinline]] bool InputStream::skip_separators_rest() {
  for (;;) {
    while (cursor_ != end_) {
      if (!SEPARATOR[*cursor_]) return true;
      ++cursor_;
    }
    if (!refill()) return false;
  }
}

void NameBuffer::release_if_large() {
  if (capacity_ <= LARGE_NAME_BYTES) return;
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void NameBuffer::grow(size_t needed) {
  size_t capacity = capacity_ > 0 ? capacity_ : 64;
  while (capacity < needed) capacity *= 2;
  std::unique_ptr<char[]> data(new char[capacity + kSlack]());
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

// bytes is followed by at least 15 readable bytes (the block's padding).
[[gnu::always_inline]] inline void NameBuffer::append(
    const unsigned char* bytes, size_t count) {
  if (size_ + count > capacity_) grow(size_ + count);
  // Whole 16-byte pieces: may copy up to 15 bytes past the end, into slack.
  char* to = data_.get() + size_;
  for (size_t at = 0; at < count; at += 16) std::memcpy(to + at, bytes + at, 16);
  size_ += count;
}

// Takes name bytes up to a separator, which stays unread. False when the
// input ended right after the name.
[[gnu::always_inline]] inline bool InputStream::read_name(NameBuffer& name) {
  name.clear();
  const unsigned char* stop =
      find_first<STOP>(cursor_, static_cast<size_t>(end_ - cursor_));
  name.append(cursor_, static_cast<size_t>(stop - cursor_));
  cursor_ = stop;
  if (stop != end_ && *stop != 0) return true;
  return read_name_rest(name);
}

// Goes on with a name at the end of the block or at a 0x00.
[[gnu::noinline]] bool InputStream::read_name_rest(NameBuffer& name) {
  for (;;) {
    if (cursor_ == end_) {
      if (!refill()) return false;
    } else if (*cursor_ == 0) {
      return skip_name_rest();
    } else {
      return true;
    }
    const unsigned char* stop =
        find_first<STOP>(cursor_, static_cast<size_t>(end_ - cursor_));
    name.append(cursor_, static_cast<size_t>(stop - cursor_));
    cursor_ = stop;
  }
}

// Passes over the rest of a name from its first 0x00: the table holds
// nothing of it, so nothing of it is kept.
bool InputStream::skip_name_rest() {
  for (;;) {
    cursor_ = find_first<SEPARATOR>(cursor_, static_cast<size_t>(end_ - cursor_));
    if (cursor_ != end_) return true;
    if (!refill()) return false;
  }
}

int read_call(InputStream& input, NameBuffer& caller, NameBuffer& callee) {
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
