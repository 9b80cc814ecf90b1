#include "procedure_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "phase_times.h"

namespace recur {

static_assert(std::is_trivially_copyable_v<Procedure>);

namespace {

constexpr size_t kInitialSlots = 64;  // a power of two
constexpr size_t kFirstNames = 1024;
// Readable bytes after every name, for same_name.
constexpr size_t kNameSlack = 8;
// The places of a shard's names are four bytes.
constexpr size_t kMaxNamesBytes = (size_t{1} << 32) - kNameSlack;

}  // namespace

uint32_t hash_name(std::string_view name) {
  uint32_t h = 0;
  for (char c : name) {
    // Bytes 0x80..0xFF count as -128..-1.
    h = 2 * h + static_cast<uint32_t>(static_cast<signed char>(c));
  }
  return h % TABLE_SIZE;
}

const NameShard::Slot NameShard::kNoSlots{};

NameShard::NameShard()
    : slots_(const_cast<Slot*>(&kNoSlots)), names_end_(FIRST_PLACE) {}

void NameShard::release_index() {
  index_ = PageBlock();
  slots_ = const_cast<Slot*>(&kNoSlots);
  slot_mask_ = 0;
}

uint32_t NameShard::add(std::string_view name, uint64_t hash,
                        size_t free_slot) {
  if (index_.data() == nullptr) {  // the shard's first name
    index_ = PageBlock(kInitialSlots * sizeof(Slot));
    slots_ = static_cast<Slot*>(index_.data());
    slot_mask_ = kInitialSlots - 1;
    free_slot = hash & slot_mask_;
  }
  const uint32_t local = count_;
  if (local == NO_LOCAL) throw std::bad_alloc();
  const uint32_t place = copy_name(name);
  slots_[free_slot] = {static_cast<uint32_t>(hash), local, place};
  ++count_;
  // Keep the load at most 3/4 so that probe runs stay short.
  if (size_t{count_} * 4 > (slot_mask_ + 1) * 3) grow_index();
  return local;
}

// Names follow one another, each with its NUL. Their places are four bytes,
// so a shard holds at most 4 GiB of names; more is out of memory.
uint32_t NameShard::copy_name(std::string_view name) {
  const size_t start = names_end_;
  const size_t end = start + name.size() + 1;
  if (end > kMaxNamesBytes) throw std::bad_alloc();
  if (end + kNameSlack > names_.size()) grow_names(end + kNameSlack);
  char* to = static_cast<char*>(names_.data()) + start;
  if (!name.empty()) std::memcpy(to, name.data(), name.size());
  // The memory is zero-filled, but the NUL and the slack are written all
  // the same: a page that is read before it is first written is the zero
  // page, and the write that replaces it stops every processor of the run.
  std::memset(to + name.size(), 0, 1 + kNameSlack);
  names_end_ = end;
  return static_cast<uint32_t>(start);
}

// Makes the first end bytes usable: doubles the names' memory as often as
// needed. Its pages come in as the names are written.
void NameShard::grow_names(size_t end) {
  size_t size = std::max(names_.size(), kFirstNames);
  while (size < end) size *= 2;
  names_.extend(size);
}

// Doubles the index and puts every entry back: a shard's index is small
// (its share of the names), so a fresh block costs less than care.
void NameShard::grow_index() {
  const size_t old_size = slot_mask_ + 1;
  PageBlock old = std::move(index_);
  const Slot* old_slots = slots_;
  index_ = PageBlock(2 * old_size * sizeof(Slot));
  // Written before it is read, for the reason copy_name gives. Not mapped
  // with a call: that holds the process's map against the other threads,
  // whose own blocks grow at the same time.
  std::memset(index_.data(), 0, index_.size());
  slots_ = static_cast<Slot*>(index_.data());
  slot_mask_ = 2 * old_size - 1;
  for (size_t i = 0; i < old_size; ++i) {
    if (old_slots[i].place != NO_NAME) put(old_slots[i]);
  }
}

void NameShard::put(const Slot& slot) {
  size_t i = slot.tag & slot_mask_;
  while (slots_[i].place != NO_NAME) i = (i + 1) & slot_mask_;
  slots_[i] = slot;
}

ProcedureTable::ProcedureTable(IndexHasher hasher)
    : hasher_(hasher), shards_(SHARD_COUNT), global_ids_(SHARD_COUNT) {}

ProcedureId ProcedureTable::add_procedure(unsigned shard, std::string_view name) {
  const size_t id = procedures_.size();
  if (id >= NO_PROCEDURE - 1) throw std::bad_alloc();
  procedures_.push_back({shards_[shard].last_place(name.size()),
                         static_cast<uint8_t>(shard), 0,
                         static_cast<uint16_t>(hash_name(name))});
  global_ids_[shard].push_back(static_cast<ProcedureId>(id));
  return static_cast<ProcedureId>(id);
}

ProcedureId ProcedureTable::find_procedure(std::string_view name,
                                           uint64_t hash) {
  const unsigned shard = shard_of(hash);
  bool added = false;
  const uint32_t local = shards_[shard].find_or_add(name, hash, added);
  if (added) return add_procedure(shard, name);
  return global_ids_[shard][local];
}

ProcedureId ProcedureTable::lookup(std::string_view name) const {
  const uint64_t hash = hasher_(name);
  const unsigned shard = shard_of(hash);
  const uint32_t local = shards_[shard].find(name, hash);
  return local == NameShard::NO_LOCAL ? NO_PROCEDURE : global_ids_[shard][local];
}

void ProcedureTable::add_call(ProcedureId caller, ProcedureId callee) {
  // Call positions are 32 bits; running out of them is running out of memory.
  if (call_count_ >= NO_PROCEDURE) throw std::bad_alloc();
  const size_t at = call_count_;
  callees_.push_back(callee);
  if (at == 0 || caller != last_caller_ ||
      run_lengths_[run_lengths_.size() - 1] == MAX_RUN) {
    run_callers_.push_back(caller);
    run_lengths_.push_back(0);
    last_caller_ = caller;
  }
  ++run_lengths_[run_lengths_.size() - 1];
  ++call_count_;
}

void ProcedureTable::release_index() {
  for (NameShard& shard : shards_) shard.release_index();
}

void ProcedureTable::finish(bool keep_lookups, WorkerPool* pool,
                            size_t order_callers_from) {
  if (!keep_lookups) {
    release_index();
    for (PageArray<ProcedureId>& ids : global_ids_) ids.clear();
  }
  lay_out_calls(pool, pool != nullptr && pool->size() > 1 &&
                         procedures_.size() >= order_callers_from);
}

namespace {

// The runs are shared out in tasks of this many.
constexpr size_t kRunsPerTask = 1 << 16;

size_t run_tasks(size_t runs) { return (runs + kRunsPerTask - 1) / kRunsPerTask; }

// A caller's mark is the run r where it calls first, as runs - r, or last,
// as r + 1: the largest mark wins; 0 for a procedure that calls nothing.
uint32_t first_run_mark(size_t runs, size_t r) {
  return static_cast<uint32_t>(runs - r);
}
uint32_t last_run_mark(size_t r) { return static_cast<uint32_t>(r + 1); }
void mark_run(uint32_t& mark, uint32_t run) {
  std::atomic_ref<uint32_t> at(mark);
  uint32_t now = at.load(std::memory_order_relaxed);
  while (run > now && !at.compare_exchange_weak(now, run, std::memory_order_relaxed)) {
  }
}

// body(task, its first run, the run after its last) for every task, on the
// pool's threads if there is a pool.
template <typename Body>
void each_run_task(size_t runs, WorkerPool* pool, const Body& body) {
  const size_t tasks = run_tasks(runs);
  auto range = [&](size_t t) {
    body(t, t * kRunsPerTask, std::min(runs, (t + 1) * kRunsPerTask));
  };
  if (pool != nullptr && tasks > 1) {
    pool->run(tasks, range);
  } else {
    for (size_t t = 0; t < tasks; ++t) range(t);
  }
}

}  // namespace

// From each caller's count of calls to where its calls start: on the
// pool's threads, stretch by stretch, each stretch's sum first.
void ProcedureTable::add_up_call_starts(WorkerPool* pool) {
  ProcedureId* counts = call_start_.data() + 1;
  const size_t count = procedures_.size();
  auto add_up = [&](size_t from, size_t to, ProcedureId before) {
    for (size_t p = from; p < to; ++p) before = counts[p] += before;
  };
  const size_t stretches = pool == nullptr ? 1 : 4 * size_t{pool->size()};
  if (stretches == 1 || count < kRunsPerTask) {
    add_up(0, count, 0);
    return;
  }
  auto from = [&](size_t s) { return count * s / stretches; };
  std::vector<ProcedureId> before(stretches + 1, 0);
  pool->run(stretches, [&](size_t s) {
    ProcedureId sum = 0;
    for (size_t p = from(s); p < from(s + 1); ++p) sum += counts[p];
    before[s + 1] = sum;
  });
  for (size_t s = 0; s < stretches; ++s) before[s + 1] += before[s];
  pool->run(stretches, [&](size_t s) { add_up(from(s), from(s + 1), before[s]); });
}

// Gives each run its place, the caller's room in run_callers_: a caller's
// runs go from its start, the last first. A caller with only one run
// (most callers, in a file written caller by caller) can have it placed
// where its calls start by any thread; the runs of the others are placed
// in order, from the last back, on this thread: all the runs so, when most
// are theirs (a file in the order calls were made).
void ProcedureTable::place_runs(WorkerPool* pool) {
  const size_t runs = run_callers_.size();
  auto only_run = [&](size_t r) {
    const ProcedureId caller = run_callers_[r];
    return call_start_[caller + 1] - call_start_[caller] == run_lengths_[r];
  };
  std::atomic<size_t> in_order{0};
  each_run_task(runs, pool, [&](size_t, size_t first, size_t end) {
    size_t here = 0;
    for (size_t r = first; r < end; ++r) here += !only_run(r);
    in_order.fetch_add(here, std::memory_order_relaxed);
  });
  // Where each caller's next run goes.
  PageArray<ProcedureId> next;
  if (in_order.load() > 0) {
    next.resize(procedures_.size(), pool);
    std::memcpy(next.data(), call_start_.data(), procedures_.size() * sizeof(ProcedureId));
  }
  auto place = [&](size_t r) {
    ProcedureId& caller = run_callers_[r];
    const ProcedureId at = next[caller];
    next[caller] += run_lengths_[r];
    caller = at;
  };
  if (in_order.load() * 4 > runs) {
    for (size_t r = runs; r-- > 0;) place(r);
    return;
  }
  // A bit for each run left to place in order; a task's runs start on a
  // word of their own.
  static_assert(kRunsPerTask % 64 == 0);
  std::vector<uint64_t> left((runs + 63) / 64, 0);
  each_run_task(runs, pool, [&](size_t, size_t first, size_t end) {
    for (size_t r = first; r < end; ++r) {
      if (only_run(r)) {
        run_callers_[r] = call_start_[run_callers_[r]];
      } else {
        left[r / 64] |= uint64_t{1} << (r % 64);
      }
    }
  });
  for (size_t word = left.size(); word-- > 0;) {
    for (uint64_t bits = left[word]; bits != 0;) {
      const int bit = 63 - std::countl_zero(bits);
      bits &= ~(uint64_t{1} << bit);
      place(word * 64 + static_cast<size_t>(bit));
    }
  }
}

// Counts each caller's calls; gives each run its place, going from the last
// run back to the first, so that each caller's newest calls come first;
// then copies each run there, its calls reversed. Only the places of the
// callers with more than one run are found on one thread. The callers are
// put in order for the marking on the way, if asked.
void ProcedureTable::lay_out_calls(WorkerPool* pool, bool order) {
  RECUR_TIME_PHASE("lay out");
  const size_t count = procedures_.size();
  const size_t runs = run_callers_.size();
  call_start_.resize(count + 1, pool);
  callees_by_caller_.resize(call_count_, pool);
  // Where each task's first run starts.
  const size_t tasks = run_tasks(runs);
  std::vector<uint32_t> task_first(tasks + 1, 0);
  auto each_task = [&](const auto& body) { each_run_task(runs, pool, body); };
  // For the callers' order, each caller's first run (see order_callers).
  PageArray<uint32_t> run_marks;
  if (order) run_marks.resize(count, pool);
  // Each caller's count, and each task's share of the calls.
  each_task([&](size_t t, size_t first, size_t end) {
    uint32_t calls = 0;
    for (size_t r = first; r < end; ++r) {
      const ProcedureId caller = run_callers_[r];
      std::atomic_ref<ProcedureId>(call_start_[caller + 1])
          .fetch_add(run_lengths_[r], std::memory_order_relaxed);
      calls += run_lengths_[r];
      if (order) mark_run(run_marks[caller], first_run_mark(runs, r));
    }
    task_first[t + 1] = calls;
  });
  for (size_t t = 0; t < tasks; ++t) task_first[t + 1] += task_first[t];
  if (order) order_callers(task_first, run_marks, *pool);
  run_marks.clear();
  add_up_call_starts(pool);
  place_runs(pool);
  each_task([&](size_t t, size_t first, size_t end) {
    uint32_t call = task_first[t];
    for (size_t r = first; r < end; ++r) {
      ProcedureId* to = callees_by_caller_.data() + run_callers_[r];
      call += run_lengths_[r];
      for (uint32_t i = call; i-- > call - run_lengths_[r];) *to++ = callees_[i];
    }
  });
  callees_.clear();
  run_callers_.clear();
  run_lengths_.clear();
}

// A file written top down (most callers before their callees) puts the
// callers bottom up when read from its end, and one written bottom up when
// read from its start: the callers, each at its first run, from the last
// back, or each at its last run, from the first on. A sample of the calls
// tells which: whether a callee mostly makes its first call before its
// caller or after. The marks come in as each caller's first run.
void ProcedureTable::order_callers(const std::vector<uint32_t>& task_first,
                                   PageArray<uint32_t>& marks, WorkerPool& pool) {
  const size_t runs = run_callers_.size();
  constexpr size_t kSampleEvery = 16;
  std::atomic<uint64_t> earlier{0};
  std::atomic<uint64_t> later{0};
  each_run_task(runs, &pool, [&](size_t t, size_t first, size_t end) {
    uint64_t before = 0;
    uint64_t after = 0;
    uint32_t call = task_first[t];
    for (size_t r = first; r < end; ++r) {
      if (r % kSampleEvery == 0) {
        const uint32_t caller = marks[run_callers_[r]];
        for (uint32_t i = call; i < call + run_lengths_[r]; ++i) {
          const uint32_t callee = marks[callees_[i]];
          before += callee > caller;
          after += callee != 0 && callee < caller;
        }
      }
      call += run_lengths_[r];
    }
    earlier.fetch_add(before, std::memory_order_relaxed);
    later.fetch_add(after, std::memory_order_relaxed);
  });
  const bool bottom_up = earlier.load() >= later.load();
  if (bottom_up) {
    marks.clear();
    marks.resize(procedures_.size(), &pool);
    each_run_task(runs, &pool, [&](size_t, size_t first, size_t end) {
      for (size_t r = first; r < end; ++r) {
        mark_run(marks[run_callers_[r]], last_run_mark(r));
      }
    });
  }
  auto is_placed = [&](size_t r) {
    return marks[run_callers_[r]] ==
           (bottom_up ? last_run_mark(r) : first_run_mark(runs, r));
  };
  // The callers placed by the tasks before each task.
  std::vector<uint32_t> placed_before(task_first.size(), 0);
  each_run_task(runs, &pool, [&](size_t t, size_t first, size_t end) {
    uint32_t callers = 0;
    for (size_t r = first; r < end; ++r) callers += is_placed(r);
    placed_before[t + 1] = callers;
  });
  for (size_t t = 0; t + 1 < placed_before.size(); ++t) {
    placed_before[t + 1] += placed_before[t];
  }
  const uint32_t callers = placed_before.back();
  callers_bottom_up_.resize(callers, &pool);
  each_run_task(runs, &pool, [&](size_t t, size_t first, size_t end) {
    uint32_t at = placed_before[t];
    for (size_t r = first; r < end; ++r) {
      if (!is_placed(r)) continue;
      callers_bottom_up_[bottom_up ? at : callers - 1 - at] = run_callers_[r];
      ++at;
    }
  });
}

}  // namespace recur
