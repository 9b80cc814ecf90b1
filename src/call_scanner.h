// The calls of one stretch of "call.grp" (a chunk), found without knowing
// where in a call the stretch begins, so that chunks can be scanned in
// parallel and joined afterwards in input order.
//
// A chunk is split into words (runs of name bytes between separators). The
// calls are the words read by a three-state machine: a caller, then a word
// that starts with "->" (just "->", whose callee is the next word, or
// "->callee"), then the callee; any other word where the arrow must stand
// ends the reading for good. A chunk that begins in the middle of a call is
// read from its first, second or third word on, so scan_chunk follows all
// three readings until they meet (in the same state at the same word) or
// end; they nearly always do within a few words. The calls of the reading
// that all others met, past the point where they met, are the chunk's
// "definite" calls, the same whichever reading holds; join_chunk picks the
// reading that holds once the state at the chunk's start is known, and
// gives the few calls before that point.
//
// A word's name is its bytes up to its first 0x00. Chunk bytes must be
// followed by SCAN_PADDING readable bytes.
#ifndef RECUR_CALL_SCANNER_H_
#define RECUR_CALL_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace recur {

constexpr size_t SCAN_PADDING = 16;

enum class WordKind : uint8_t {
  NAME,          // does not start with "->"
  ARROW,         // is "->"
  ARROW_PREFIX,  // starts with "->" and goes on: the arrow and a callee
};

struct Word {
  uint32_t start;      // offset in the chunk
  uint32_t size;       // its bytes up to the separator after it
  uint32_t name_size;  // its bytes up to its first 0x00
  WordKind kind;
};

// What the next word of the input is to be.
enum class CallState : uint8_t { CALLER, ARROW, CALLEE };

// A name in a chunk's bytes (or, for a caller carried over from an earlier
// chunk, in the joiner's copy).
struct NameRef {
  const char* data;
  uint32_t size;
  std::string_view view() const { return {data, size}; }
};

struct NamedCall {
  NameRef caller;
  NameRef callee;
};

// The outcome of scanning a chunk.
struct ChunkScan {
  // Reading j: the words read as calls from word j on, in state CALLER,
  // until it met another reading, stopped or ran to the end.
  struct Reading {
    enum class End : uint8_t { MET, STOPPED, RAN_OUT };
    End end = End::RAN_OUT;
    uint32_t end_word = 0;  // MET: the first word both read alike;
                            // STOPPED: the word that stopped it
    uint32_t met = 0;       // MET: the reading it met
    CallState state = CallState::CALLER;  // RAN_OUT: the state at the end
    NameRef pending_caller{};             // ... and the caller, if in a call
    bool stop_needs_more = false;  // STOPPED at a lone "-" ending the bytes
    // Calls not among the definite ones, with their callee's word index.
    std::vector<NamedCall> calls;
    std::vector<uint32_t> callee_words;
  };

  uint32_t word_count = 0;  // 0, 1, 2, or 3 for three or more
  Reading readings[3];
  // The reading the others met, whose calls past the last word where one
  // met it are the definite calls; none (3) when two readings ran to the
  // end apart.
  uint32_t survivor = 3;
  std::vector<NamedCall> definite;
  // The first words, for the call that began before the chunk.
  Word first_words[2]{};
  // The last word is a lone "-" ending the bytes: only what follows tells
  // whether it is an arrow's first half.
  bool ends_in_lone_dash = false;

  void clear();
};

// Scans a chunk.
void scan_chunk(const unsigned char* bytes, size_t size, ChunkScan& scan);

// Where the input stands between two chunks.
struct CallPosition {
  CallState state = CallState::CALLER;
  std::string_view caller;  // in a call: its caller (in some owner's copy)
};

// How a chunk joins the input before it.
struct ChunkJoin {
  std::vector<NamedCall> before;  // the calls before the definite ones
  bool use_definite = false;
  bool stopped = false;  // the reading of the input ends in this chunk
  bool stop_needs_more = false;
  CallState state = CallState::CALLER;  // at the end, unless stopped
  NameRef pending_caller{};             // ... and the caller, if in a call
};

// Joins a scanned chunk (bytes as scanned) to the input before it, which
// ended at position. The call that began before the chunk takes its caller
// from position.caller, which must outlive the join's use.
void join_chunk(const unsigned char* bytes, const ChunkScan& scan,
                const CallPosition& position, ChunkJoin& join);

}  // namespace recur

#endif  // RECUR_CALL_SCANNER_H_
