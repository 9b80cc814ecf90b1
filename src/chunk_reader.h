// Cuts the input into chunks for the parallel scan: each chunk ends just
// after a separator (or at the end of the input), so that no word is split
// between two chunks.
//
// The input is read front to back in blocks of INPUT_BLOCK_SIZE bytes, once,
// through one BlockInput. A chunk holds about chunk_bytes bytes; a word that
// runs on past long_word_bytes without a separator becomes a chunk of its
// own that keeps only what the table keeps of it (its bytes up to its first
// 0x00, then one 0x00 if it had one), so memory follows the longest name as
// the table holds it, never the file.
//
// The reader pauses before a long word, and, reading a stream, before a
// word that a short read left unfinished: the reading may have stopped
// before that word, or at it, and only the calls before it can tell. The
// caller handles them and then asks for the next chunk (the word goes on),
// or stops reading.
#ifndef RECUR_CHUNK_READER_H_
#define RECUR_CHUNK_READER_H_

#include <cstddef>
#include <memory>

#include "call_graph_file.h"

namespace recur {

// A stretch of the input, with SCAN_PADDING readable bytes after it.
class ChunkBytes {
 public:
  const unsigned char* data() const { return bytes_.get() + start_; }
  size_t size() const { return size_; }
  // The last chunk: the input ends after it (at the end of the file, at a
  // 0x1A or at a failed read).
  bool last() const { return last_; }

  // Gives the room back if it grew past bytes (for a long word).
  void release_if_over(size_t bytes);
  // Takes room for a chunk of chunk_bytes now and writes it, so that the
  // thread that reads into it later finds its pages mapped.
  void prepare(size_t chunk_bytes);

 private:
  friend class ChunkReader;
  friend class StretchBuffer;
  // Room for bytes from data() on, keeping the size_ there.
  unsigned char* room(size_t bytes);
  // Empties the chunk, its data to start where a block read after prefix
  // bytes lands on READ_ALIGNMENT.
  void start_for(size_t prefix);

  AlignedBytes bytes_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // where data() lies in bytes_
  size_t size_ = 0;
  bool last_ = false;
};

class ChunkReader {
 public:
  // Unless finds_end_mark, a chunk may hold the input's first 0x1A and
  // bytes after it (see BlockInput::read): the one who scans the chunk
  // finds it, and reading goes on, a chunk at a time, until told to stop.
  // A long word still ends at a 0x1A, and with it the input.
  ChunkReader(BlockInput& input, size_t chunk_bytes, size_t long_word_bytes,
              bool finds_end_mark = true);

  // Fills chunk with the next stretch of the input. False, with chunk left
  // empty, once the input has ended or when it paused with no chunk.
  bool next(ChunkBytes& chunk);
  // The last next() paused before a word whose end is not yet read.
  bool paused() const { return paused_; }
  // Paused: the word's bytes read so far show that it does not start with
  // "->", and so it cannot stand where the arrow must.
  bool pending_word_is_no_arrow() const;

  bool read_failed() const { return input_.read_failed(); }

 private:
  // Reads a block to the end of chunk; false once the input has ended.
  bool read_into(ChunkBytes& chunk);
  void long_word(ChunkBytes& chunk);
  void keep_after(const unsigned char* bytes, size_t size);
  // Keeps the chunk's bytes, the start of one word, for the next chunk.
  bool pause_before_word(ChunkBytes& chunk);


  BlockInput& input_;
  size_t chunk_bytes_;
  size_t long_word_bytes_;
  bool finds_end_mark_;
  // A stream's read that gives less than a block may be all there is for
  // now: the next one may wait for the writer.
  bool pauses_at_short_reads_;
  bool ended_ = false;
  bool done_ = false;
  bool short_read_ = false;  // the last read gave less than a block
  bool paused_ = false;
  bool long_word_next_ = false;  // paused before a long word
  // Bytes read past the last cut, the start of the next chunk.
  std::unique_ptr<unsigned char[]> kept_;
  size_t kept_capacity_ = 0;
  size_t kept_size_ = 0;
  AlignedBytes block_;  // a long word's later blocks
};

}  // namespace recur

#endif  // RECUR_CHUNK_READER_H_
