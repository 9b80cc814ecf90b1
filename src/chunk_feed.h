// The chunks of a window and their hand-over: what each step of the
// parallel reading (table_builder.h) knows of one chunk, and ChunkFeed,
// which gives a stream's chunks in input order a window at a time, read on
// the caller's thread or ahead on a thread of its own.
#ifndef RECUR_CHUNK_FEED_H_
#define RECUR_CHUNK_FEED_H_

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call_scanner.h"
#include "chunk_reader.h"
#include "stretch_reader.h"
#include "window_names.h"
#include "worker_pool.h"

namespace recur {

struct ChunkWork {
  ChunkBytes bytes;
  ChunkScan scan;
  ChunkJoin join;
  // The caller of the call begun before this chunk, shared with the chunks
  // that carry it on, so that a long name is held once.
  std::shared_ptr<const std::string> carried_caller;
  ShardedNames before;         // the names of join.before
  ShardedNames definite;       // the names of scan.definite
  std::vector<uint32_t> answers;  // by index: before's, then definite's
  bool ends_at_mark = false;  // the input's 0x1A: scanned up to it
  StretchChunk stretch;       // read as a stretch: where its bytes lie
  // Set by the steps on one thread:
  bool dropped = false;  // after the reading stopped
  size_t call_count = 0;
  size_t first_call = 0;
  size_t run_count = 0;
  size_t first_run = 0;
  size_t first_id = 0;

  size_t before_calls() const { return join.before.size(); }
  size_t definite_calls() const {
    return join.use_definite ? scan.definite.size() : 0;
  }
};

// Hands chunks over in input order, a window at a time: read on the
// caller's thread, or ahead on a thread of its own once start() has started
// one. The reader thread owns the ChunkReader while it runs; both sides meet
// only in the two lists, under mutex_. Each side wakes the other once a
// window, not once a chunk: on a virtual machine, waking a thread that
// sleeps costs the host too.
class ChunkFeed {
 public:
  ChunkFeed(ChunkReader& reader, size_t ahead_bytes, size_t keep_bytes)
      : reader_(reader), ahead_bytes_(ahead_bytes), keep_bytes_(keep_bytes) {}
  ~ChunkFeed() { stop(); }

  // Takes chunks back for reuse; the room of a long word is given back.
  void give(const std::vector<ChunkWork*>& works) {
    for (ChunkWork* work : works) {
      work->bytes.release_if_over(keep_bytes_);
      work->carried_caller.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    free_.insert(free_.end(), works.begin(), works.end());
    room_.notify_one();
  }

  // Reads ahead on a thread of its own from now on, if one starts.
  void start() {
    if (!running_ && !tried_) running_ = start_thread(thread_, body, this);
    tried_ = true;
  }

  // The next window: chunks in input order until there are max_chunks of
  // them or they hold max_bytes, or to the end of the input. False when the
  // input ends with them.
  bool take(std::vector<ChunkWork*>& window, size_t max_chunks,
            size_t max_bytes);

  // The window just taken ends where the reader paused, before a word
  // whose end it has not read (chunk_reader.h): the caller, once it has
  // handled the window, either stops or resumes the reading.
  bool paused() const { return pause_taken_; }
  // Paused: the word cannot stand where the arrow must.
  bool pending_word_is_no_arrow() const { return pending_no_arrow_; }
  void resume() {
    pause_taken_ = false;
    if (!running_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    room_.notify_one();
  }

  // Once take() has said the input ended: what ended the reader thread, if
  // that was an exception, rethrown.
  void rethrow_failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

  // Ends the reading ahead; what the thread read and did not hand over is
  // dropped.
  void stop() {
    if (!running_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_one();
    ::pthread_join(thread_, nullptr);
    running_ = false;
  }

 private:
  static void* body(void* feed) {
    static_cast<ChunkFeed*>(feed)->read_ahead();
    return nullptr;
  }

  // Under mutex_: whether ready_ holds the window that take() waits for.
  bool window_ready() const {
    return want_chunks_ > 0 &&
           (ready_.size() >= want_chunks_ || ready_bytes_ >= want_bytes_ ||
            paused_ || (!ready_.empty() && ready_.back()->bytes.last()));
  }

  void read_ahead();

  ChunkReader& reader_;
  const size_t ahead_bytes_;
  const size_t keep_bytes_;
  pthread_t thread_{};
  bool running_ = false;  // the caller's side only
  bool tried_ = false;
  std::mutex mutex_;
  std::condition_variable room_;    // free_ has a chunk, or stopping_
  std::condition_variable filled_;  // window_ready(), or ended_
  std::vector<ChunkWork*> free_;
  std::deque<ChunkWork*> ready_;
  size_t ready_bytes_ = 0;
  size_t want_chunks_ = 0;  // while take() waits: the window it waits for
  size_t want_bytes_ = 0;
  bool ended_ = false;
  bool stopping_ = false;
  bool paused_ = false;  // the reader waits for resume() or stop()
  bool reader_pending_no_arrow_ = false;
  std::exception_ptr failure_;
  // The caller's side only.
  bool pause_taken_ = false;
  bool pending_no_arrow_ = false;
};

}  // namespace recur

#endif  // RECUR_CHUNK_FEED_H_
