#include "stretch_reader.h"

#include <algorithm>

#include "byte_classes.h"
#include "call_scanner.h"

namespace recur {

namespace {

// Bytes read past a stretch's end at once: enough for the word there to
// end within them nearly always.
constexpr uint64_t kPeekBytes = 1024;
// Steps of the search beyond them.
constexpr uint64_t kSearchStep = 16 * 1024;

constexpr uint64_t kNone = UINT64_MAX;

}  // namespace

// The bytes of a stretch from file offset lo on, read into a chunk's room
// so that file offset x lies at lead + (x - lo).
class StretchBuffer {
 public:
  StretchBuffer(const BlockInput& input, ChunkBytes& chunk, uint64_t origin,
                uint64_t lo, size_t lead)
      : input_(input), chunk_(chunk), origin_(origin), lo_(lo), lead_(lead), got_(lo) {
    // The room keeps size_ bytes as it grows: the lead, then what is read.
    chunk_.start_ = 0;
    chunk_.size_ = chunk_.capacity_ > 0 ? lead_ : 0;
  }

  uint64_t got() const { return got_; }
  // NEXT while the input has neither ended nor failed.
  StretchEnd status() const { return status_; }

  // Reads on to offset to, or to where the input ends or fails.
  void read_to(uint64_t to) {
    if (status_ != StretchEnd::NEXT || got_ >= to) return;
    chunk_.room(lead_ + static_cast<size_t>(to - lo_));
    chunk_.size_ = lead_ + static_cast<size_t>(got_ - lo_);
    while (got_ < to) {
      const ssize_t n = input_.read_at(place(got_), static_cast<size_t>(to - got_), got_);
      if (n > 0) {
        got_ += static_cast<uint64_t>(n);
        chunk_.size_ = lead_ + static_cast<size_t>(got_ - lo_);
      } else if (n == 0) {
        status_ = StretchEnd::INPUT_END;
        return;
      } else {
        read_blocks_to(to);
        return;
      }
    }
  }

  // The first offset in [from, to) that holds a separator, reading on as
  // needed; kNone if there is none, or the input ended or failed first.
  uint64_t find_separator(uint64_t from, uint64_t to) {
    for (;;) {
      const uint64_t have = std::min(got_, to);
      if (from < have) {
        const unsigned char* begin = place(from);
        const unsigned char* end = place(have);
        const unsigned char* found = find_first<SEPARATOR>(begin, end);
        if (found != end) return from + static_cast<uint64_t>(found - begin);
        from = have;
      }
      if (have >= to || status_ != StretchEnd::NEXT) return kNone;
      read_to(std::min(to, got_ + kSearchStep));
    }
  }

  // The last offset in [from, to) that holds a separator; kNone if none.
  uint64_t find_last_separator(uint64_t from, uint64_t to) {
    for (uint64_t at = to; at > from; --at) {
      if (SEPARATOR[*place(at - 1)]) return at - 1;
    }
    return kNone;
  }

  // The chunk is [start, end) of the file.
  void set_chunk(uint64_t start, uint64_t end, bool last) {
    chunk_.start_ = lead_ + static_cast<size_t>(start - lo_);
    chunk_.size_ = static_cast<size_t>(end - start);
    chunk_.last_ = last;
  }

 private:
  unsigned char* place(uint64_t offset) {
    return chunk_.bytes_.get() + lead_ + (offset - lo_);
  }

  // After a failed read: the blocks that a reading from origin reads, each
  // alone, from the start of the one got_ is in. The first that fails ends
  // the input at its start, as it would end that reading.
  void read_blocks_to(uint64_t to) {
    const uint64_t block_start =
        origin_ + (got_ - origin_) / INPUT_BLOCK_SIZE * INPUT_BLOCK_SIZE;
    got_ = std::max(lo_, block_start);
    while (got_ < to) {
      const uint64_t block_end =
          origin_ + ((got_ - origin_) / INPUT_BLOCK_SIZE + 1) * INPUT_BLOCK_SIZE;
      const uint64_t size = std::min(block_end, to) - got_;
      const ssize_t n = input_.read_at(place(got_), static_cast<size_t>(size), got_);
      if (n <= 0) {
        status_ = n == 0 ? StretchEnd::INPUT_END : StretchEnd::FAILED;
        break;
      }
      got_ += static_cast<uint64_t>(n);
    }
    chunk_.size_ = lead_ + static_cast<size_t>(got_ - lo_);
  }

  const BlockInput& input_;
  ChunkBytes& chunk_;
  uint64_t origin_;
  uint64_t lo_;
  size_t lead_;
  uint64_t got_;
  StretchEnd status_ = StretchEnd::NEXT;
};

StretchChunk read_stretch(const BlockInput& input, const StretchPlace& place,
                          ChunkBytes& chunk) {
  // The byte before the stretch tells whether a word starts at it; the
  // stretch itself lands on a cache line.
  const uint64_t lo = place.at > place.head ? place.at - 1 : place.at;
  StretchBuffer buffer(input, chunk, place.origin, lo,
                       READ_ALIGNMENT - static_cast<size_t>(place.at - lo));
  const uint64_t limit = place.next + place.search_bytes;
  buffer.read_to(std::min(place.next + kPeekBytes, limit));
  StretchChunk out;
  auto done = [&](uint64_t start, uint64_t end, StretchEnd how) {
    out = {start, end, how};
    buffer.set_chunk(start, end, how == StretchEnd::INPUT_END || how == StretchEnd::FAILED);
    return out;
  };
  uint64_t start = place.at;
  if (place.at > place.head) {
    const uint64_t separator = buffer.find_separator(lo, place.at + place.search_bytes);
    if (separator == kNone) {
      // Within a word that began before the stretch, or at the input's end.
      if (buffer.status() != StretchEnd::NEXT) {
        return done(buffer.got(), buffer.got(), buffer.status());
      }
      const uint64_t past = place.at + place.search_bytes;
      return done(past, past, StretchEnd::LONG_WORD);
    }
    start = separator + 1;
  }
  if (start >= place.next) return done(start, start, StretchEnd::NEXT);
  buffer.read_to(place.next);
  if (buffer.got() < place.next) return done(start, buffer.got(), buffer.status());
  const uint64_t separator = buffer.find_separator(place.next - 1, limit);
  if (separator != kNone) return done(start, separator + 1, StretchEnd::NEXT);
  if (buffer.status() != StretchEnd::NEXT) {
    return done(start, buffer.got(), buffer.status());
  }
  // A long word from before next: the chunk ends before it.
  const uint64_t last = buffer.find_last_separator(start, place.next);
  return done(start, last == kNone ? start : last + 1, StretchEnd::LONG_WORD);
}

}  // namespace recur
