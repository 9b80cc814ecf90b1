#include "call_graph_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "byte_classes.h"

namespace recur {

namespace {

// The block is followed by this many readable bytes, so that the scans
// below may load 16 bytes at any position before the end.
constexpr size_t kBlockPadding = 16;

AlignedBytes zeroed_block(size_t size) {
  AlignedBytes block = aligned_bytes(size + kBlockPadding);
  std::memset(block.get(), 0, size + kBlockPadding);
  return block;
}

}  // namespace

// A regular file is read at its own position, kept here: the same blocks,
// one after another, but without the file position's lock, which every
// read of a process with threads takes.
BlockInput::BlockInput(int fd, ReadFunction read_function,
                       PreadFunction pread_function)
    : fd_(fd),
      read_(read_function ? read_function : ::read),
      pread_(pread_function ? pread_function : ::pread) {
  struct stat status;
  if (read_function == nullptr && fd >= 0 && ::fstat(fd, &status) == 0 &&
      S_ISREG(status.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) {
      position_ = at;
      positioned_ = true;
    }
  }
}

BlockInput::BlockInput(std::string_view bytes)
    : fd_(-1), from_memory_(true), whole_memory_(bytes), memory_(bytes) {}

BlockInput::~BlockInput() { close(); }

size_t BlockInput::size_if_known() const {
  if (from_memory_) return memory_.size();
  struct stat status;
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    return SIZE_MAX;
  }
  return static_cast<size_t>(status.st_size);
}

uint64_t BlockInput::position() const {
  if (from_memory_) return whole_memory_.size() - memory_.size();
  return static_cast<uint64_t>(position_);
}

ssize_t BlockInput::read_at(void* into, size_t size, uint64_t offset) const {
  if (from_memory_) {
    if (offset >= whole_memory_.size()) return 0;
    const size_t got = std::min<size_t>(size, whole_memory_.size() - offset);
    std::memcpy(into, whole_memory_.data() + offset, got);
    return static_cast<ssize_t>(got);
  }
  ssize_t n;
  do {
    n = pread_(fd_, into, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

void BlockInput::read_on_from(uint64_t offset) {
  ended_ = false;
  if (from_memory_) {
    memory_ = whole_memory_.substr(std::min<size_t>(offset, whole_memory_.size()));
  } else {
    position_ = static_cast<off_t>(offset);
  }
}

void BlockInput::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ssize_t BlockInput::read_at_position(unsigned char* into, size_t size) {
  ssize_t n;
  do {
    n = positioned_ ? pread_(fd_, into, size, position_) : read_(fd_, into, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && positioned_ && size > INPUT_BLOCK_SIZE) {
    // The blocks before the one that fails count; the next read fails.
    size_t got = 0;
    while (got < size) {
      const size_t block = std::min(INPUT_BLOCK_SIZE, size - got);
      do {
        n = pread_(fd_, into + got, block, position_ + static_cast<off_t>(got));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < block) break;
    }
    if (got > 0) n = static_cast<ssize_t>(got);
  }
  if (n > 0 && positioned_) position_ += n;
  return n;
}

size_t BlockInput::read(unsigned char* into, bool cut_at_end_mark, size_t size) {
  if (ended_) return 0;
  size_t got = 0;
  if (!from_memory_) {
    // A file read on from an offset (after a long word) is read in the
    // blocks of one reading from its start, so that it ends where that
    // reading would: a bad block after the stop's is never read.
    const auto into_block = static_cast<size_t>(position_ % static_cast<off_t>(INPUT_BLOCK_SIZE));
    if (positioned_ && into_block != 0) size = std::min(size, INPUT_BLOCK_SIZE - into_block);
    const ssize_t n = read_at_position(into, size);
    if (n < 0) read_failed_ = true;
    got = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    got = std::min(memory_.size(), size);
    if (got > 0) std::memcpy(into, memory_.data(), got);
    memory_.remove_prefix(got);
  }
  if (got == 0) {
    ended_ = true;
    return 0;
  }
  if (!cut_at_end_mark) return got;
  const size_t before = before_end_mark(into, got);
  if (before < got) ended_ = true;
  return before;
}

InputStream::InputStream(BlockInput& blocks)
    : blocks_(blocks),
      block_size_(blocks.reads_at_offsets() && !blocks.in_memory() &&
                          blocks.size_if_known() > INPUT_BLOCK_SIZE
                      ? FILE_BLOCK_SIZE
                      : INPUT_BLOCK_SIZE),
      block_(zeroed_block(block_size_)),
      cursor_(block_.get()),
      end_(block_.get()) {}

InputStream::InputStream(std::string_view bytes)
    : own_blocks_(std::make_unique<BlockInput>(bytes)),
      blocks_(*own_blocks_),
      block_size_(INPUT_BLOCK_SIZE),
      block_(zeroed_block(block_size_)),
      cursor_(block_.get()),
      end_(block_.get()) {}

// Brings the next block; false at the end of input. A block cut at a 0x1A
// may be empty.
bool InputStream::refill() {
  taken_before_block_ += static_cast<size_t>(end_ - block_.get());
  const size_t got = blocks_.read(block_.get(), true, block_size_);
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
  const unsigned char* stop = find_first<NAME_END>(cursor_, end_);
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
    const unsigned char* stop = find_first<NAME_END>(cursor_, end_);
    name.append(cursor_, static_cast<size_t>(stop - cursor_));
    cursor_ = stop;
  }
}

// Passes over the rest of a name from its first 0x00: the table holds
// nothing of it, so nothing of it is kept.
bool InputStream::skip_name_rest() {
  for (;;) {
    cursor_ = find_first<SEPARATOR>(cursor_, end_);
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
