#include "chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "byte_classes.h"
#include "call_scanner.h"

namespace recur {

namespace {

// The last separator in [bytes, bytes + size), or null.
const unsigned char* last_separator(const unsigned char* bytes, size_t size) {
  for (size_t i = size; i-- > 0;) {
    if (SEPARATOR[bytes[i]]) return bytes + i;
  }
  return nullptr;
}

// The first separator in [bytes, bytes + size), or null; reads up to 15
// bytes past them.
const unsigned char* first_separator(const unsigned char* bytes, size_t size) {
  const unsigned char* found = find_first<SEPARATOR>(bytes, bytes + size);
  return found == bytes + size ? nullptr : found;
}

}  // namespace

unsigned char* ChunkBytes::room(size_t bytes) {
  if (start_ + bytes + SCAN_PADDING > capacity_) {
    size_t capacity = std::max<size_t>(capacity_, 4096);
    while (capacity < start_ + bytes + SCAN_PADDING) capacity *= 2;
    AlignedBytes larger = aligned_bytes(capacity);
    if (size_ > 0) std::memcpy(larger.get() + start_, data(), size_);
    bytes_ = std::move(larger);
    capacity_ = capacity;
  }
  return bytes_.get() + start_;
}

// A chunk grows to chunk_bytes and then by one block at most, read after
// up to a block's worth of bytes carried over.
void ChunkBytes::prepare(size_t chunk_bytes) {
  const size_t bytes = chunk_bytes + 2 * INPUT_BLOCK_SIZE + READ_ALIGNMENT;
  std::memset(room(bytes), 0, bytes);
}

void ChunkBytes::start_for(size_t prefix) {
  size_ = 0;
  start_ = (READ_ALIGNMENT - prefix % READ_ALIGNMENT) % READ_ALIGNMENT;
}

void ChunkBytes::release_if_over(size_t bytes) {
  if (capacity_ <= bytes) return;
  bytes_.reset();
  capacity_ = 0;
  size_ = 0;
  start_ = 0;
}

ChunkReader::ChunkReader(BlockInput& input, size_t chunk_bytes,
                         size_t long_word_bytes, bool finds_end_mark)
    : input_(input),
      chunk_bytes_(std::max<size_t>(chunk_bytes, 1)),
      long_word_bytes_(std::max(long_word_bytes, chunk_bytes_)),
      finds_end_mark_(finds_end_mark),
      pauses_at_short_reads_(!input.is_file()) {}

bool ChunkReader::pending_word_is_no_arrow() const {
  if (kept_size_ == 0) return false;
  const unsigned char* word = kept_.get();
  return word[0] != '-' || (kept_size_ > 1 && word[1] != '>');
}

bool ChunkReader::read_into(ChunkBytes& chunk) {
  if (ended_) return false;
  unsigned char* at = chunk.room(chunk.size_ + INPUT_BLOCK_SIZE) + chunk.size_;
  const size_t got = input_.read(at, finds_end_mark_);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  chunk.size_ += got;
  short_read_ = got < INPUT_BLOCK_SIZE;
  return true;
}

void ChunkReader::keep_after(const unsigned char* bytes, size_t size) {
  const size_t least = INPUT_BLOCK_SIZE + chunk_bytes_;
  if (kept_capacity_ < std::max(size, least)) {
    kept_capacity_ = std::max(size, least);
    kept_.reset(new unsigned char[kept_capacity_]);
  }
  std::memmove(kept_.get(), bytes, size);
  kept_size_ = size;
}

bool ChunkReader::pause_before_word(ChunkBytes& chunk) {
  keep_after(chunk.data(), chunk.size_);
  chunk.size_ = 0;
  paused_ = true;
  return false;
}

// A chunk is cut after the last separator within its first chunk_bytes_
// bytes, or after the first one past them when a word straddles that point.
bool ChunkReader::next(ChunkBytes& chunk) {
  chunk.start_for(kept_size_);
  chunk.last_ = false;
  paused_ = false;
  short_read_ = false;
  if (done_) return false;
  if (kept_size_ > 0) {
    std::memcpy(chunk.room(kept_size_), kept_.get(), kept_size_);
    chunk.size_ = kept_size_;
    kept_size_ = 0;
  }
  for (;;) {
    while (chunk.size_ < chunk_bytes_ && read_into(chunk) &&
           !(short_read_ && pauses_at_short_reads_)) {
    }
    const bool pause = short_read_ && pauses_at_short_reads_ && !ended_;
    if (chunk.size_ == 0) {
      done_ = true;
      return false;
    }
    if (ended_ && chunk.size_ <= chunk_bytes_) {
      chunk.last_ = true;
      done_ = true;
      return true;
    }
    const unsigned char* bytes = chunk.data();
    // A pause keeps only the unfinished word.
    const unsigned char* cut =
        last_separator(bytes, pause ? chunk.size_ : std::min(chunk.size_, chunk_bytes_));
    if (cut == nullptr && chunk.size_ > chunk_bytes_) {
      cut = first_separator(bytes + chunk_bytes_, chunk.size_ - chunk_bytes_);
    }
    if (cut != nullptr) {
      const auto end = static_cast<size_t>(cut - bytes) + 1;
      keep_after(bytes + end, chunk.size_ - end);
      chunk.size_ = end;
      if (ended_ && kept_size_ == 0) {
        chunk.last_ = true;
        done_ = true;
      }
      paused_ = pause && kept_size_ > 0;
      return true;
    }
    // One word from the chunk's start to past its end.
    if (ended_) {
      chunk.last_ = true;
      done_ = true;
      return true;
    }
    if (chunk.size_ >= long_word_bytes_) {
      if (!long_word_next_) {
        long_word_next_ = true;
        return pause_before_word(chunk);
      }
      long_word_next_ = false;
      long_word(chunk);
      return true;
    }
    if (pause) return pause_before_word(chunk);
    read_into(chunk);
  }
}

// The chunk holds the start of a word longer than long_word_bytes_: keep
// its name and pass over the rest of it, block by block, to its end.
void ChunkReader::long_word(ChunkBytes& chunk) {
  if (!block_) block_ = aligned_bytes(INPUT_BLOCK_SIZE + SCAN_PADDING);
  if (!finds_end_mark_) {
    // The word's blocks so far came whole: the input may end among them.
    const size_t before = before_end_mark(chunk.data(), chunk.size_);
    if (before < chunk.size_) {
      chunk.size_ = before;
      ended_ = true;
    }
  }
  const unsigned char* nul =
      static_cast<const unsigned char*>(std::memchr(chunk.data(), 0, chunk.size_));
  bool cut = nul != nullptr;
  if (cut) chunk.size_ = static_cast<size_t>(nul - chunk.data());
  for (;;) {
    const size_t got = ended_ ? 0 : input_.read(block_.get());
    if (got == 0) {
      ended_ = true;
      break;
    }
    const unsigned char* end = first_separator(block_.get(), got);
    const size_t word_bytes =
        end == nullptr ? got : static_cast<size_t>(end - block_.get());
    if (!cut) {
      const void* zero = std::memchr(block_.get(), 0, word_bytes);
      const size_t name_bytes =
          zero == nullptr ? word_bytes
                          : static_cast<size_t>(static_cast<const unsigned char*>(zero) -
                                                block_.get());
      std::memcpy(chunk.room(chunk.size_ + name_bytes) + chunk.size_,
                  block_.get(), name_bytes);
      chunk.size_ += name_bytes;
      cut = zero != nullptr;
    }
    if (end != nullptr) {
      keep_after(end, got - word_bytes);
      break;
    }
  }
  // A 0x00 after the name keeps the word longer than its name, which tells
  // "->" from "->" followed by a 0x00.
  if (cut) {
    unsigned char* bytes = chunk.room(chunk.size_ + 1);
    bytes[chunk.size_++] = 0;
  }
  if (ended_ && kept_size_ == 0) {
    chunk.last_ = true;
    done_ = true;
  }
}

}  // namespace recur
