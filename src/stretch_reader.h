// A regular file's window read by every thread at once: one stretch to a
// task, each read with its own large reads at its own offset, so that no
// thread reads for the others.
//
// A window starts where a word starts (its head) and is cut into stretches
// of stretch_bytes: stretch i begins at a_i = head + i * stretch_bytes. Its
// chunk begins at the first offset p >= a_i whose byte before is a
// separator (the head itself for the first), and ends where the next
// stretch's chunk begins, found by the same rule from a_{i+1}: each task
// finds both ends from its own bytes, so in a file that does not change as
// it is read, chunk after chunk holds every byte once and ends after a
// separator. The search goes on for search_bytes at most: a word that runs
// on further ends the chunk before it, and the window there (the caller
// reads on from there as a stream, which knows long words).
//
// A read that gives nothing ends the input there. One that fails is made
// again block by block, on the blocks a reading from origin would read, so
// that the input ends where that reading would have failed.
#ifndef RECUR_STRETCH_READER_H_
#define RECUR_STRETCH_READER_H_

#include <cstddef>
#include <cstdint>

#include "call_graph_file.h"
#include "chunk_reader.h"

namespace recur {

struct StretchPlace {
  uint64_t origin;  // where the input starts
  uint64_t head;    // where the window starts: a word's start
  uint64_t at;      // a_i
  uint64_t next;    // a_{i+1}
  size_t search_bytes;
};

enum class StretchEnd : uint8_t {
  NEXT,       // the next stretch's chunk begins at end
  INPUT_END,  // the file ends at end
  FAILED,     // a read failed at end
  LONG_WORD,  // a word from end runs on past the search
};

// Where a stretch's chunk lies in the file: [start, end).
struct StretchChunk {
  uint64_t start = 0;
  uint64_t end = 0;
  StretchEnd how = StretchEnd::NEXT;
};

// Reads the stretch at place into chunk, which then holds the bytes of
// [start, end). Throws std::bad_alloc.
StretchChunk read_stretch(const BlockInput& input, const StretchPlace& place,
                          ChunkBytes& chunk);

}  // namespace recur

#endif  // RECUR_STRETCH_READER_H_
