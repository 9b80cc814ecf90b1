/*
 * Fills windows with chunks in input order, either by calling the reader directly or by draining a
 * queue that a second thread keeps filled. Chunks circulate from free_ through the reader to
 * ready_ and the window, and return by give(). A pause closes a window early, and reading goes on
 * only after resume().
 */
#include "chunk_feed.h"

namespace recur {

bool ChunkFeed::take(std::vector<ChunkWork*>& window, size_t max_chunks,
                     size_t max_bytes) {
  window.clear();
  size_t bytes = 0;
  // Whether the window is whole with this chunk.
  auto add = [&](ChunkWork* work) {
    window.push_back(work);
    bytes += work->bytes.size();
    return work->bytes.last() || window.size() >= max_chunks ||
           bytes >= max_bytes;
  };
  if (!running_) {
    while (!ended_ && !free_.empty()) {
      ChunkWork* work = free_.back();
      free_.pop_back();
      const bool got = reader_.next(work->bytes);
      const bool whole = got && add(work);
      if (!got) free_.push_back(work);
      if (reader_.paused()) {
        pause_taken_ = true;
        pending_no_arrow_ = reader_.pending_word_is_no_arrow();
        return true;
      }
      if (!got) {
        ended_ = true;
        return false;
      }
      if (whole) return !work->bytes.last();
    }
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  want_chunks_ = max_chunks;
  want_bytes_ = max_bytes;
  filled_.wait(lock, [&] { return ended_ || window_ready(); });
  // With no window wanted, window_ready() is false, so the reading thread does not signal while
  // nobody waits.
  want_chunks_ = 0;
  while (!ready_.empty()) {
    ChunkWork* work = ready_.front();
    ready_.pop_front();
    ready_bytes_ -= work->bytes.size();
    if (add(work)) {
      room_.notify_one();
      return !work->bytes.last();
    }
  }
  room_.notify_one();
  // A full window returns before this test, and paused_ stays set: with 5 chunks ready and
  // max_chunks 4, this call gives 4 and the next gives 1 and reports the pause.
  if (paused_) {
    pause_taken_ = true;
    pending_no_arrow_ = reader_pending_no_arrow_;
    return true;
  }
  return false;
}

void ChunkFeed::read_ahead() {
  for (;;) {
    ChunkWork* work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Ahead by at most ahead_bytes_, or by one chunk of any size.
      room_.wait(lock, [&] {
        return stopping_ || (!free_.empty() && (ready_bytes_ < ahead_bytes_ ||
                                                ready_.empty()));
      });
      if (stopping_) return;
      work = free_.back();
      free_.pop_back();
    }
    bool got = false;
    std::exception_ptr failure;
    try {
      // Read without the mutex, so take() and give() are not held up; the chunk is in neither list
      // meanwhile.
      got = reader_.next(work->bytes);
    } catch (...) {
      // An exception must not leave the thread's body, so it is kept for rethrow_failure().
      failure = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (got) {
      ready_.push_back(work);
      ready_bytes_ += work->bytes.size();
    } else {
      free_.push_back(work);
    }
    if (!failure && reader_.paused()) {
      // Waits while the caller handles what came before the word.
      paused_ = true;
      // Copied under the mutex, so that take() need not touch the reader.
      reader_pending_no_arrow_ = reader_.pending_word_is_no_arrow();
      filled_.notify_one();
      room_.wait(lock, [&] { return stopping_ || !paused_; });
      if (stopping_) return;
      continue;
    }
    if (got) {
      if (window_ready()) filled_.notify_one();
    } else {
      failure_ = failure;
      ended_ = true;
      filled_.notify_one();
      return;
    }
  }
}

}  // namespace recur
