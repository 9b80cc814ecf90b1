// Reads "call.grp" into the procedure table with every thread of a pool,
// giving the same table as reading it call by call on one thread: the same
// procedures with the same numbers (in the order their names first appear,
// a call's callee before its caller) and the same calls.
//
// The input is cut into chunks, which are handled a window at a time, in
// steps that each thread joins (worker_pool.h):
//   scan     each chunk alone: a regular file's stretch read first
//            (stretch_reader.h), up to its first 0x1A where the chunk may
//            hold it, its words, calls and names (call_scanner.h), and
//            which of the names the index held before the window (it is
//            only read in this step and the next);
//   join     one thread, in input order: how each chunk continues the one
//            before, and where the reading stops (at a quiet stop or at the
//            first 0x1A, past which nothing read counts);
//   look up  each shard alone, taking the window's other names of that
//            shard in input order: finds or adds them, so each shard has
//            one owner;
//   number   each chunk alone: the names it added first get the next ids;
//   store    each chunk alone: its calls, as ids, in input order.
// A regular file is read in windows of window_chunks stretches, up to the
// size it had when the reading began; then, and from a word too long for a
// stretch, as a stream. A stream is cut into chunks by one ChunkReader
// (chunk_reader.h), and from a file that is not read at offsets a reader
// thread fills the next window while one is handled. Reading holds at most
// two windows of chunks, whatever the file's size: a window ends at
// window_chunks chunks or at about window_chunks times chunk_bytes bytes,
// whichever comes first, and the reader thread waits while a window's worth
// of bytes is read and not yet taken. A word longer than that is a window
// of its own. Before a long word, and before a word that a stream's short
// read left unfinished, the window ends: once it is joined, a word where
// the arrow must stand that cannot be one ends the reading there, and
// nothing more of it is read.
#ifndef RECUR_TABLE_BUILDER_H_
#define RECUR_TABLE_BUILDER_H_

#include <cstddef>

#include "call_graph_file.h"
#include "procedure_table.h"
#include "worker_pool.h"

namespace recur {

struct BuildOptions {
  size_t chunk_bytes = 64 * 1024;
  size_t stretch_bytes = 0;    // a file's stretches; 0: two chunks
  size_t long_word_bytes = 0;  // 0: chunk_bytes
  size_t window_chunks = 0;    // 0: four for each thread, at least 32
  bool reader_thread = true;   // read ahead on a thread of its own
  // A regular file is read in stretches by every thread (stretch_reader.h);
  // tests read it as a stream too.
  bool read_stretches = true;
  bool keep_lookups = false;   // see ProcedureTable::finish
  size_t order_callers_from = MARK_IN_PARALLEL_FROM;  // the same; tests ask for less
  // A file smaller than this is read one call at a time on this thread:
  // threads and chunks would cost more than they save.
  size_t one_by_one_below = size_t{13} << 20;
};

// How the reading ended, where it was asked.
struct ReadEnd {
  // At a call cut short: a word where the arrow must stand that is not
  // one, or the input's end (its last byte, or a 0x1A) within a call.
  bool cut_short = false;
};

// Whether read_calls reads this input in stretches, with no reader thread.
bool reads_in_stretches(const BlockInput& input, const BuildOptions& options);

// Reads every call of input into table, then finishes it (lays the calls
// out by caller). The table must be new. False when a read failed before
// the reading had ended: the table then holds what was read. Throws
// std::bad_alloc when memory runs out, in any thread.
bool read_calls(BlockInput& input, ProcedureTable& table, WorkerPool& pool,
                const BuildOptions& options = {}, ReadEnd* end = nullptr);

// The same on this thread, call by call with read_call: the callee looked
// up, then the caller, then the call added. What small files take, and the
// table that every other reading must equal.
bool read_calls_one_by_one(BlockInput& input, ProcedureTable& table,
                           bool keep_lookups = false, ReadEnd* end = nullptr);

}  // namespace recur

#endif  // RECUR_TABLE_BUILDER_H_
