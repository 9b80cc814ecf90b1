#include "table_builder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "call_scanner.h"
#include "call_graph_file.h"
#include "chunk_reader.h"
#include "stretch_reader.h"
#include "phase_times.h"

namespace recur {

namespace {

// A name's answer from the look-up: its shard and local number, and whether
// the look-up added it. A local number is below LOCAL_LIMIT, so that no
// answer equals SAME_CALLER or CALLEE_BEFORE.
constexpr unsigned LOCAL_BITS = 31 - SHARD_BITS;
constexpr uint32_t LOCAL_MASK = (uint32_t{1} << LOCAL_BITS) - 1;
constexpr uint32_t LOCAL_LIMIT = LOCAL_MASK - 1;
constexpr uint32_t ADDED = uint32_t{1} << 31;
constexpr uint32_t SAME_CALLER = UINT32_MAX;        // as the call before
constexpr uint32_t CALLEE_BEFORE = UINT32_MAX - 1;  // the call before's callee

uint32_t answer(unsigned shard, uint32_t local, bool added) {
  return (added ? ADDED : 0) | shard << LOCAL_BITS | local;
}
unsigned shard_in(uint32_t answer) {
  return (answer & ~ADDED) >> LOCAL_BITS;
}
uint32_t local_in(uint32_t answer) { return answer & LOCAL_MASK; }

struct Occurrence {
  const char* name;
  uint32_t size;
  uint32_t index;  // 2 x the call's place in its list, + 1 for the caller
  uint64_t hash;
};

// The names of a list of calls, grouped by shard, each group in input order.
struct ShardedNames {
  std::vector<Occurrence> names;
  uint32_t start[SHARD_COUNT + 1] = {};
  std::vector<uint32_t> answers;  // by the look-up, one for each name
  // The names that the index did not hold before the window, by their
  // place in names: still to be found or added, grouped as names are.
  std::vector<uint32_t> open;
  uint32_t open_start[SHARD_COUNT + 1] = {};

  // The callers that are the call before's callee, by index.
  std::vector<uint32_t> callee_befores;

  // skip_repeats leaves out a caller that is the call before's caller
  // (grouped call graphs repeat it call after call) or its callee (as a
  // path through the program is written), noting the second kind.
  void build(const std::vector<NamedCall>& calls, const IndexHasher& hasher,
             bool skip_repeats, std::vector<Occurrence>& scratch) {
    scratch.clear();
    callee_befores.clear();
    uint32_t count[SHARD_COUNT] = {};
    auto same = [](const NameRef& a, const NameRef& b) {
      return a.size == b.size && same_bytes(a.data, b.data, a.size);
    };
    for (size_t j = 0; j < calls.size(); ++j) {
      const NamedCall& call = calls[j];
      const auto index = static_cast<uint32_t>(2 * j);
      const uint64_t callee_hash = hasher(call.callee.view());
      scratch.push_back({call.callee.data, call.callee.size, index, callee_hash});
      ++count[shard_of(callee_hash)];
      if (skip_repeats && j > 0) {
        if (same(call.caller, calls[j - 1].caller)) continue;
        if (same(call.caller, calls[j - 1].callee)) {
          callee_befores.push_back(index + 1);
          continue;
        }
      }
      const uint64_t caller_hash = hasher(call.caller.view());
      scratch.push_back({call.caller.data, call.caller.size, index + 1, caller_hash});
      ++count[shard_of(caller_hash)];
    }
    start[0] = 0;
    for (unsigned s = 0; s < SHARD_COUNT; ++s) start[s + 1] = start[s] + count[s];
    names.resize(scratch.size());
    uint32_t at[SHARD_COUNT];
    std::copy(start, start + SHARD_COUNT, at);
    for (const Occurrence& o : scratch) names[at[shard_of(o.hash)]++] = o;
    answers.resize(names.size());
  }

  // Answers the names that the index already holds, reading it only: it
  // does not change while a window is scanned. Done by the thread that
  // scanned the names, while their bytes are in its cache, so that the
  // look-up, one thread to a shard, is left with the new names alone. Where
  // few names are known (a file of new names), it stops trying.
  void answer_known(const std::vector<NameShard>& shards) {
    open.clear();
    // Each find waits on memory: fetch the slot some names ahead and the
    // name in it a few names later, across the shards' groups.
    constexpr uint32_t kSlotAhead = 16;
    constexpr uint32_t kNameAhead = 8;
    constexpr uint32_t kTrial = 256;
    const auto count = static_cast<uint32_t>(names.size());
    uint32_t known = 0;
    bool trying = true;
    uint32_t k = 0;
    for (unsigned s = 0; s < SHARD_COUNT; ++s) {
      open_start[s] = static_cast<uint32_t>(open.size());
      const NameShard& shard = shards[s];
      for (; k < start[s + 1]; ++k) {
        if (k == kTrial && known < kTrial / 4) trying = false;
        if (!trying) {
          open.push_back(k);
          continue;
        }
        if (k + kSlotAhead < count) {
          const Occurrence& ahead = names[k + kSlotAhead];
          shards[shard_of(ahead.hash)].prefetch_slot(ahead.hash);
        }
        if (k + kNameAhead < count) {
          const Occurrence& ahead = names[k + kNameAhead];
          shards[shard_of(ahead.hash)].prefetch_name(ahead.hash, ahead.size);
        }
        const Occurrence& o = names[k];
        const uint32_t local = shard.find({o.name, o.size}, o.hash);
        if (local == NameShard::NO_LOCAL) {
          open.push_back(k);
        } else {
          answers[k] = answer(s, local, false);
          ++known;
        }
      }
    }
    open_start[SHARD_COUNT] = static_cast<uint32_t>(open.size());
  }
};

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
    if (paused_) {
      pause_taken_ = true;
      pending_no_arrow_ = reader_pending_no_arrow_;
      return true;
    }
    return false;
  }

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

  void read_ahead() {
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
        got = reader_.next(work->bytes);
      } catch (...) {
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

// A window of fewer bytes is handled on one thread: starting and waking
// threads would cost more than they save.
constexpr size_t kParallelFromBytes = size_t{1} << 20;
// Windows of fewer chunks would make the steps too small to share.
constexpr size_t kMinWindowChunks = 32;

}  // namespace

class TableBuilder {
 public:
  TableBuilder(ProcedureTable& table, WorkerPool& pool,
               const BuildOptions& options)
      : table_(table), pool_(pool), options_(options) {}

  bool read(BlockInput& input);
  // Once read: whether the reading ended within a call.
  bool cut_short() const { return stopped_at_word_ || state_ != CallState::CALLER; }

 private:
  // Reads stretches from the input's position up to size; gives where the
  // reading goes on as a stream, unless the input ended first.
  uint64_t read_stretches(const BlockInput& input, uint64_t size);
  void read_stream(BlockInput& input);
  // A window of a file's stretches: the first one's place, the others
  // stretch_bytes apart up to size.
  struct StretchWindow {
    const BlockInput& input;
    StretchPlace first;
    uint64_t size;
    size_t stretch_bytes;
  };
  void handle(std::vector<ChunkWork*>& window, const StretchWindow* stretches = nullptr);
  void scan(ChunkWork& work);
  void join(std::vector<ChunkWork*>& window, bool stretches);
  void look_up(unsigned shard, const std::vector<ChunkWork*>& window);
  void count(std::vector<ChunkWork*>& window);
  void number(ChunkWork& work);
  void store(ChunkWork& work);
  void make_records();

  // Runs task over [0, count) on the pool, or here when the window is too
  // small to pay for threads.
  template <typename Task>
  void each(size_t count, const Task& task) {
    if (count == 1 || !parallel_) {
      for (size_t i = 0; i < count; ++i) task(i);
      return;
    }
    pool_.run(count, std::function<void(size_t)>(task));
  }

  // How many names each shard added for each chunk of the window, on
  // lines of its own: the look-up of each shard writes its counts.
  struct alignas(64) ShardCounts {
    std::vector<uint32_t> by_chunk;
  };

  ProcedureTable& table_;
  WorkerPool& pool_;
  BuildOptions options_;
  ShardCounts added_[SHARD_COUNT];
  bool parallel_ = false;  // the window in hand (or the records) is worth the pool
  // Where the input stands after the chunks joined so far.
  CallState state_ = CallState::CALLER;
  std::shared_ptr<const std::string> caller_;  // in a call: its caller
  bool stopped_ = false;
  bool stopped_at_word_ = false;  // not at the 0x1A
  bool stop_needs_more_ = false;
  bool scan_finds_end_mark_ = false;  // the chunks hold the 0x1A
  // Reading stretches: where the bytes joined so far end, and how the
  // window in hand ended.
  uint64_t joined_to_ = 0;
  bool window_cut_ = false;     // the next window's chunks start at joined_to_
  bool input_ended_ = false;    // at the end of the file or a failed read
  bool stretch_failed_ = false;  // a read failed before the reading ended
  size_t procedures_ = 0;
  size_t calls_ = 0;
  size_t runs_ = 0;
};

bool reads_in_stretches(const BlockInput& input, const BuildOptions& options) {
  if (!options.read_stretches || !input.reads_at_offsets()) return false;
  const size_t size = input.size_if_known();
  return size != SIZE_MAX && size > input.position();
}

bool TableBuilder::read(BlockInput& input) {
  caller_ = std::make_shared<const std::string>();
  if (reads_in_stretches(input, options_)) {
    const uint64_t go_on_from = read_stretches(input, input.size_if_known());
    // What lies past the size the file had, as a stream.
    if (!stopped_ && !input_ended_) input.read_on_from(go_on_from);
  }
  if (!stopped_ && !input_ended_) read_stream(input);
  table_.call_count_ = calls_;
  // The index goes first, then the records are made from the shards.
  {
    RECUR_TIME_PHASE("release index");
    if (!options_.keep_lookups) table_.release_index();
  }
  make_records();
  table_.finish(options_.keep_lookups, &pool_, options_.order_callers_from);
  // A failed read counts unless the reading had ended before it: at a word
  // that could not stand for the arrow, seen whole before the failure.
  const bool failed = stretch_failed_ || input.read_failed();
  return !failed || (stopped_ && !stop_needs_more_);
}

uint64_t TableBuilder::read_stretches(const BlockInput& input, uint64_t size) {
  scan_finds_end_mark_ = true;
  // With many threads, fewer and larger windows than a stream's: a window's
  // steps cost the same whatever its size. With one or two, a window small
  // enough to stay in the caches between its steps.
  const size_t stretch_bytes = std::max<size_t>(
      options_.stretch_bytes ? options_.stretch_bytes
                             : (pool_.size() > 2 ? 2 : 1) * options_.chunk_bytes,
      1);
  const size_t search_bytes =
      std::max(options_.long_word_bytes ? options_.long_word_bytes : stretch_bytes,
               stretch_bytes);
  // Three stretches a thread: a window's lists are about seven times its
  // text, and the 10-million cycle's peak stays under 500 MB.
  const size_t window_chunks =
      options_.window_chunks
          ? options_.window_chunks
          : std::max(kMinWindowChunks, 3 * size_t{pool_.size()});
  std::vector<std::unique_ptr<ChunkWork>> works;
  std::vector<ChunkWork*> window;
  const uint64_t origin = input.position();
  joined_to_ = origin;
  while (!stopped_ && !input_ended_ && !window_cut_ && joined_to_ < size) {
    const uint64_t head = joined_to_;
    const uint64_t count =
        std::min<uint64_t>(window_chunks, (size - head + stretch_bytes - 1) / stretch_bytes);
    while (works.size() < count) works.push_back(std::make_unique<ChunkWork>());
    window.clear();
    for (size_t i = 0; i < count; ++i) window.push_back(works[i].get());
    parallel_ = count * stretch_bytes >= kParallelFromBytes;
    const StretchWindow stretches{
        input, {origin, head, head, std::min(head + stretch_bytes, size), search_bytes},
        size, stretch_bytes};
    handle(window, &stretches);
    for (ChunkWork* work : window) work->bytes.release_if_over(2 * (stretch_bytes + search_bytes));
  }
  return joined_to_;
}

void TableBuilder::read_stream(BlockInput& input) {
  window_cut_ = false;
  // Past the first window, read ahead while the window is handled. Only
  // from a file: a read from a pipe may wait for ever, and the run must not
  // wait for it once the reading has stopped. Asked before the reader
  // thread owns the input.
  const bool read_ahead =
      options_.reader_thread && pool_.size() > 1 && input.is_file();
  // The reader thread bounds the reading: it leaves finding the 0x1A to
  // the scan, and reads on past it until the window that holds it is
  // joined. From a pipe nothing is read past it.
  scan_finds_end_mark_ = read_ahead;
  const size_t chunk_bytes = options_.chunk_bytes;
  ChunkReader reader(input, chunk_bytes,
                     options_.long_word_bytes ? options_.long_word_bytes
                                              : chunk_bytes,
                     !scan_finds_end_mark_);
  const size_t window_chunks =
      options_.window_chunks
          ? options_.window_chunks
          : std::max(kMinWindowChunks, 4 * size_t{pool_.size()});
  const size_t window_bytes = window_chunks * chunk_bytes;
  std::vector<std::unique_ptr<ChunkWork>> works;
  std::vector<ChunkWork*> window;
  ChunkFeed feed(reader, window_bytes, 2 * (chunk_bytes + INPUT_BLOCK_SIZE));
  for (size_t i = 0; i < 2 * window_chunks; ++i) {
    works.push_back(std::make_unique<ChunkWork>());
    window.push_back(works.back().get());
  }
  // The reader thread bounds the reading: the chunks' pages are mapped now,
  // by every thread, rather than one at a time as it first reads into them.
  if (read_ahead) {
    pool_.run(window.size(), [&](size_t i) { window[i]->bytes.prepare(chunk_bytes); });
  }
  feed.give(window);
  bool more = true;
  while (more && !stopped_) {
    {
      RECUR_TIME_PHASE("wait");
      more = feed.take(window, window_chunks, window_bytes);
    }
    // A pause is settled before the reader thread takes the reading on.
    if (more && read_ahead && !feed.paused()) feed.start();
    handle(window);
    feed.give(window);
    if (!stopped_ && feed.paused()) {
      // What the paused word is tells whether the reading stopped before
      // it; a word that must be the arrow and is not, needs no more.
      if (state_ == CallState::ARROW && feed.pending_word_is_no_arrow()) {
        stopped_ = true;
        stopped_at_word_ = true;
        stop_needs_more_ = false;
      } else {
        feed.resume();
      }
    }
  }
  feed.stop();
  // What went wrong in the reader thread counts unless the reading had
  // ended before it.
  if (!stopped_) feed.rethrow_failure();
}

void TableBuilder::handle(std::vector<ChunkWork*>& window, const StretchWindow* stretches) {
  if (window.empty()) return;
  if (stretches == nullptr) {
    size_t bytes = 0;
    for (const ChunkWork* work : window) bytes += work->bytes.size();
    parallel_ = bytes >= kParallelFromBytes;
  }
  {
    RECUR_TIME_PHASE("scan");
    each(window.size(), [&](size_t i) {
      if (stretches != nullptr) {
        StretchPlace place = stretches->first;
        place.at += i * stretches->stretch_bytes;
        place.next = std::min<uint64_t>(place.at + stretches->stretch_bytes, stretches->size);
        window[i]->stretch = read_stretch(stretches->input, place, window[i]->bytes);
      }
      scan(*window[i]);
    });
  }
  {
    RECUR_TIME_PHASE("join");
    join(window, stretches != nullptr);
  }
  while (!window.empty() && window.back()->dropped) window.pop_back();
  if (window.empty()) return;
  {
    RECUR_TIME_PHASE("look up");
    each(SHARD_COUNT,
         [&](size_t s) { look_up(static_cast<unsigned>(s), window); });
  }
  {
    RECUR_TIME_PHASE("number");
    count(window);
    each(window.size(), [&](size_t i) { number(*window[i]); });
  }
  RECUR_TIME_PHASE("store");
  // Runs are known once every chunk is numbered.
  for (ChunkWork* work : window) {
    work->first_run = runs_;
    runs_ += work->run_count;
  }
  table_.run_callers_.resize(runs_, &pool_);
  table_.run_lengths_.resize(runs_, &pool_);
  each(window.size(), [&](size_t i) { store(*window[i]); });
}

void TableBuilder::scan(ChunkWork& work) {
  thread_local std::vector<Occurrence> scratch;
  work.dropped = false;
  size_t size = work.bytes.size();
  if (scan_finds_end_mark_) size = before_end_mark(work.bytes.data(), size);
  work.ends_at_mark = size < work.bytes.size();
  scan_chunk(work.bytes.data(), size, work.scan);
  work.definite.build(work.scan.definite, table_.hasher(), true, scratch);
  work.definite.answer_known(table_.shards_);
}

void TableBuilder::join(std::vector<ChunkWork*>& window, bool stretches) {
  std::vector<Occurrence> scratch;
  window_cut_ = false;
  for (ChunkWork* work : window) {
    if (stopped_ || window_cut_) {
      work->dropped = true;
      continue;
    }
    if (stretches) {
      // A chunk that does not start where the one before ended (the file
      // changed between their reads) is read again as a stream.
      if (work->stretch.start != joined_to_) {
        window_cut_ = true;
        work->dropped = true;
        continue;
      }
      joined_to_ = work->stretch.end;
      switch (work->stretch.how) {
        case StretchEnd::NEXT:
          break;
        case StretchEnd::FAILED:
          stretch_failed_ = true;
          [[fallthrough]];
        case StretchEnd::INPUT_END:
          input_ended_ = true;
          [[fallthrough]];
        case StretchEnd::LONG_WORD:
          window_cut_ = true;
          break;
      }
    }
    work->carried_caller = caller_;
    const CallPosition position{state_, *work->carried_caller};
    join_chunk(work->bytes.data(), work->scan, position, work->join);
    work->before.build(work->join.before, table_.hasher(), false, scratch);
    work->before.answer_known(table_.shards_);
    // The input ends at its first 0x1A: later chunks are dropped, and no
    // read after it counts, failed or not, since nothing can follow it.
    if (work->join.stopped || work->ends_at_mark) {
      stopped_ = true;
      stopped_at_word_ = work->join.stopped;
      stop_needs_more_ = work->join.stop_needs_more && !work->ends_at_mark;
      if (work->join.stopped) continue;
    }
    state_ = work->join.state;
    // A caller carried on through the chunk stays the one copy.
    const NameRef pending = work->join.pending_caller;
    if (pending.data != work->carried_caller->data() ||
        pending.size != work->carried_caller->size()) {
      caller_ = std::make_shared<const std::string>(pending.data, pending.size);
    }
  }
}

// The names of one shard, chunk after chunk and in input order within each:
// the same order in which a reading on one thread meets them.
void TableBuilder::look_up(unsigned shard, const std::vector<ChunkWork*>& window) {
  NameShard& names = table_.shards_[shard];
  ShardCounts& counts = added_[shard];
  counts.by_chunk.assign(window.size(), 0);
  // The window's open names of this shard in one list, so that the fetches
  // ahead run on from chunk to chunk: a chunk holds a few names of each
  // shard at most.
  struct OpenName {
    const Occurrence* occurrence;
    uint32_t* answer;
    size_t chunk;
  };
  thread_local std::vector<OpenName> open_names;
  open_names.clear();
  for (size_t i = 0; i < window.size(); ++i) {
    auto gather = [&](ShardedNames& list) {
      for (uint32_t k = list.open_start[shard]; k < list.open_start[shard + 1]; ++k) {
        const uint32_t at = list.open[k];
        open_names.push_back({&list.names[at], &list.answers[at], i});
      }
    };
    gather(window[i]->before);
    if (window[i]->join.use_definite) gather(window[i]->definite);
  }
  // Each lookup waits on memory: fetch the name's occurrence well ahead,
  // the slot it hashes to a few names ahead and the name in that slot a
  // few names later, so that the waits overlap.
  constexpr size_t kOccurrenceAhead = 32;
  constexpr size_t kSlotAhead = 16;
  constexpr size_t kNameAhead = 8;
  const size_t count = open_names.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + kOccurrenceAhead < count) {
      __builtin_prefetch(open_names[k + kOccurrenceAhead].occurrence);
    }
    if (k + kSlotAhead < count) {
      const Occurrence& ahead = *open_names[k + kSlotAhead].occurrence;
      names.prefetch_slot(ahead.hash);
      __builtin_prefetch(ahead.name);
      __builtin_prefetch(ahead.name + ahead.size);
    }
    if (k + kNameAhead < count) {
      const Occurrence& ahead = *open_names[k + kNameAhead].occurrence;
      names.prefetch_name(ahead.hash, ahead.size);
    }
    const OpenName& open = open_names[k];
    const Occurrence& o = *open.occurrence;
    bool is_new = false;
    const uint32_t local = names.find_or_add({o.name, o.size}, o.hash, is_new);
    if (local >= LOCAL_LIMIT) throw std::bad_alloc();
    *open.answer = answer(shard, local, is_new);
    counts.by_chunk[open.chunk] += is_new;
  }
  // Room for the ids that the numbering gives the names added, mapped by
  // the shard's owner: on one thread, 64 arrays a window took longer than
  // the numbering.
  table_.global_ids_[shard].resize(names.size());
}

// Ids and call places for the window, and room for them in the table.
void TableBuilder::count(std::vector<ChunkWork*>& window) {
  for (size_t i = 0; i < window.size(); ++i) {
    ChunkWork* work = window[i];
    work->first_id = procedures_;
    for (unsigned s = 0; s < SHARD_COUNT; ++s) procedures_ += added_[s].by_chunk[i];
    work->first_call = calls_;
    work->call_count = work->before_calls() + work->definite_calls();
    calls_ += work->call_count;
  }
  // Ids are 32 bits, and the marking numbers one more than there are
  // procedures; call places are 32 bits. Running out is running out of
  // memory.
  if (procedures_ >= NO_PROCEDURE - 1 || calls_ >= NO_PROCEDURE) {
    throw std::bad_alloc();
  }
  table_.callees_.resize(calls_, &pool_);
}

// Puts the answers in input order, gives the names this chunk added their
// ids in that order, and counts the runs of calls with one caller. The
// records of the procedures are made at the end, from the shards.
void TableBuilder::number(ChunkWork& work) {
  const size_t before = work.before_calls();
  work.answers.assign(2 * work.call_count, SAME_CALLER);
  auto place = [&](const ShardedNames& list, size_t offset) {
    for (size_t k = 0; k < list.names.size(); ++k) {
      work.answers[offset + list.names[k].index] = list.answers[k];
    }
    for (uint32_t index : list.callee_befores) {
      work.answers[offset + index] = CALLEE_BEFORE;
    }
  };
  place(work.before, 0);
  if (work.join.use_definite) place(work.definite, 2 * before);
  auto id = static_cast<ProcedureId>(work.first_id);
  uint32_t caller = SAME_CALLER;
  uint32_t run_length = 0;
  work.run_count = 0;
  for (size_t i = 0; i < work.answers.size(); ++i) {
    uint32_t& a = work.answers[i];
    if (a == SAME_CALLER) {
      a = caller;
    } else if (a == CALLEE_BEFORE) {
      a = work.answers[i - 3];  // numbered already
    } else if (a & ADDED) {
      a &= ~ADDED;
      table_.global_ids_[shard_in(a)][local_in(a)] = id++;
    }
    if (i % 2 == 1) {
      if (a != caller || run_length == ProcedureTable::MAX_RUN) {
        ++work.run_count;
        run_length = 0;
      }
      ++run_length;
      caller = a;
    }
  }
}

void TableBuilder::store(ChunkWork& work) {
  const auto& ids = table_.global_ids_;
  auto id_at = [&](uint32_t a) { return ids[shard_in(a)].data() + local_in(a); };
  auto id_of = [&](uint32_t a) { return *id_at(a); };
  size_t run = work.first_run;
  uint32_t caller = SAME_CALLER;
  uint8_t* length = nullptr;
  // A callee's id lies anywhere among the shards' ids: fetch it ahead.
  constexpr size_t kIdAhead = 16;
  for (size_t j = 0; j < work.call_count; ++j) {
    if (j + kIdAhead < work.call_count) {
      __builtin_prefetch(id_at(work.answers[2 * (j + kIdAhead)]));
    }
    table_.callees_[work.first_call + j] = id_of(work.answers[2 * j]);
    const uint32_t a = work.answers[2 * j + 1];
    if (a != caller || *length == ProcedureTable::MAX_RUN) {
      caller = a;
      table_.run_callers_[run] = id_of(a);
      length = &table_.run_lengths_[run];
      *length = 0;
      ++run;
    }
    ++*length;
  }
}

// A table this large has its records made on the pool, whatever the last
// window was.
constexpr size_t kRecordsInParallelFrom = size_t{1} << 16;

// The record of every procedure, from its shard: each shard writes the
// records of its own names, and finds their chains here rather than as the
// names come in.
void TableBuilder::make_records() {
  RECUR_TIME_PHASE("records");
  table_.procedures_.resize(procedures_, &pool_);
  parallel_ = procedures_ >= kRecordsInParallelFrom;
  each(SHARD_COUNT, [&](size_t s) {
    const PageArray<ProcedureId>& ids = table_.global_ids_[s];
    table_.shards_[s].each_name(
        [&](uint32_t local, uint32_t place, std::string_view name) {
          table_.procedures_[ids[local]] = {
              place, static_cast<uint8_t>(s), 0,
              static_cast<uint16_t>(hash_name(name))};
        });
  });
}

bool read_calls(BlockInput& input, ProcedureTable& table, WorkerPool& pool,
                const BuildOptions& options, ReadEnd* end) {
  if (input.size_if_known() < options.one_by_one_below) {
    return read_calls_one_by_one(input, table, options.keep_lookups, end);
  }
  TableBuilder builder(table, pool, options);
  const bool read = builder.read(input);
  if (end != nullptr) end->cut_short = builder.cut_short();
  return read;
}

bool read_calls_one_by_one(BlockInput& input, ProcedureTable& table,
                           bool keep_lookups, ReadEnd* end) {
  InputStream stream(input);
  // Two caller buffers in turn, so that a caller repeated from the call
  // before (as grouped call graphs have it) needs no lookup.
  NameBuffer callers[2];
  NameBuffer callee;
  ProcedureId from = NO_PROCEDURE;
  bool have_before = false;  // the other buffer holds the last caller
  for (size_t n = 0;; ++n) {
    NameBuffer& caller = callers[n % 2];
    const int result = read_call(stream, caller, callee);
    if (result != WHOLE_CALL) {
      if (end != nullptr) end->cut_short = result == CALL_CUT_SHORT;
      break;
    }
    const ProcedureId to = table.find_procedure(callee.table_name());
    const std::string_view name = caller.table_name();
    const std::string_view before = callers[(n + 1) % 2].table_name();
    if (!have_before || name.size() != before.size() ||
        !same_bytes(name.data(), before.data(), name.size())) {
      from = table.find_procedure(name);
    }
    table.add_call(from, to);
    // A long name's room is given back at once rather than kept, and then
    // cannot stand for the next caller.
    have_before = name.size() <= LARGE_NAME_BYTES;
    caller.release_if_large();
    callee.release_if_large();
  }
  table.finish(keep_lookups);
  return !stream.read_failed();
}

}  // namespace recur
