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
#include "chunk_feed.h"
#include "call_graph_file.h"
#include "chunk_reader.h"
#include "stretch_reader.h"
#include "window_names.h"
#include "phase_times.h"

namespace recur {

namespace {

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
