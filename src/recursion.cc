#include "recursion.h"

#include "phase_times.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace recur {

namespace {

// A procedure on the path of the walk: the number it was entered with (it
// is the root of its component as long as its rank is still that number)
// and where the walk stands in its calls.
struct Frame {
  ProcedureId procedure;
  uint32_t entry;
  uint32_t next_call;
};

// Pearce's variant of Tarjan's algorithm: one number per procedure. 0 means
// not yet entered; an entry number (counting up from 1) means on the path or
// among the members waiting for their root; a component number (counting
// down from the procedure count, so never 0) means finished. Component
// numbers always exceed the entry numbers in use, so "smaller" means
// "reaches further back".
//
// Procedures that skip() says are done already are left out, as if they
// and their calls were not there.
template <typename Skip>
class ComponentFinder {
 public:
  // At most open procedures are not skipped; a pool maps the memory.
  ComponentFinder(ProcedureTable& table, const Skip& skip,
                  ProcedureId* components, size_t open, WorkerPool* pool)
      : table_(table),
        starts_(table.call_starts()),
        callees_(table.callees_by_caller()),
        skip_(skip),
        components_(components),
        next_component_(static_cast<uint32_t>(table.procedure_count()) + 1) {
    rank_.resize(table.procedure_count(), pool);
    // The path and the members waiting hold open procedures at most. On
    // one thread their pages fault in as the walk goes deeper; a pool maps
    // them all at once.
    if (pool != nullptr) {
      frames_.resize(open, pool);
      waiting_.resize(open, pool);
    } else {
      frames_.reserve(open);
      waiting_.reserve(open);
    }
  }

  void walk_from(ProcedureId start) {
    if (rank_[start] != UNVISITED || skip_(start)) return;
    enter(start);
    while (frame_count_ > 0) {
      Frame& frame = frames_[frame_count_ - 1];
      const ProcedureId from = frame.procedure;
      // Follow the calls until one leads somewhere new; the ranks of those
      // that do not are independent loads, read side by side.
      uint32_t low = rank_[from];
      uint32_t k = frame.next_call;
      const uint32_t end = starts_[from + 1];
      ProcedureId to = NO_PROCEDURE;
      for (; k < end; ++k) {
        const ProcedureId callee = callees_[k];
        if (callee == from) {
          table_.procedure(from).flags |= RECURSIVE;
          continue;
        }
        const uint32_t r = rank_[callee];
        if (r == UNVISITED) {
          if (skip_(callee)) continue;
          to = callee;
          ++k;
          break;
        }
        if (r < low) low = r;
      }
      rank_[from] = low;
      frame.next_call = k;
      if (to != NO_PROCEDURE) {
        enter(to);
        continue;
      }
      const uint32_t entry = frame.entry;
      --frame_count_;
      finish(from, low == entry);
      if (frame_count_ > 0) {
        const ProcedureId up = frames_[frame_count_ - 1].procedure;
        if (rank_[from] < rank_[up]) rank_[up] = rank_[from];
      }
    }
  }

 private:
  static constexpr uint32_t UNVISITED = 0;

  // The calls of a procedure lie together, its callees anywhere: ask for
  // the callees' numbers and calls while the walk is still busy here.
  void enter(ProcedureId p) {
    rank_[p] = ++entered_;
    frames_[frame_count_++] = {p, entered_, starts_[p]};
    for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
      __builtin_prefetch(&rank_[callees_[k]]);
      __builtin_prefetch(&starts_[callees_[k]]);
    }
    // Then their calls, once the places of those are in.
    for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
      __builtin_prefetch(&callees_[starts_[callees_[k]]]);
    }
  }

  // A root closes its component: itself and the waiting members entered
  // after it. Any other procedure waits for its root.
  void finish(ProcedureId p, bool root) {
    if (!root) {
      waiting_[waiting_count_++] = p;
      return;
    }
    --next_component_;
    const uint32_t entry = rank_[p];
    size_t first = waiting_count_;  // the members: waiting_[first..count)
    while (first > 0 && rank_[waiting_[first - 1]] >= entry) --first;
    if (components_ != nullptr) {
      ProcedureId least = p;
      for (size_t i = first; i < waiting_count_; ++i) {
        least = std::min(least, waiting_[i]);
      }
      for (size_t i = first; i < waiting_count_; ++i) components_[waiting_[i]] = least;
      components_[p] = least;
    }
    const bool alone = first == waiting_count_;
    for (size_t i = first; i < waiting_count_; ++i) {
      rank_[waiting_[i]] = next_component_;
      table_.procedure(waiting_[i]).flags |= RECURSIVE;
    }
    entered_ -= static_cast<uint32_t>(waiting_count_ - first) + 1;
    waiting_count_ = first;
    rank_[p] = next_component_;
    if (!alone) table_.procedure(p).flags |= RECURSIVE;
  }

  ProcedureTable& table_;
  const ProcedureId* starts_;
  const ProcedureId* callees_;
  const Skip& skip_;
  ProcedureId* components_;  // each procedure's least member, if wanted
  PageArray<uint32_t> rank_;
  PageArray<Frame> frames_;  // the path
  PageArray<ProcedureId> waiting_;
  size_t frame_count_ = 0;
  size_t waiting_count_ = 0;
  uint32_t entered_ = 0;
  uint32_t next_component_;
};

template <typename Skip>
void mark_components(ProcedureTable& table, const Skip& skip,
                     ProcedureId* components, size_t open = SIZE_MAX,
                     WorkerPool* pool = nullptr) {
  ComponentFinder<Skip> finder(table, skip, components,
                               std::min(open, table.procedure_count()), pool);
  const auto count = static_cast<ProcedureId>(table.procedure_count());
  for (ProcedureId p = 0; p < count; ++p) finder.walk_from(p);
}

// Marking in parallel, bottom up. Each thread takes procedures in the
// table's bottom-up order of the callers and, from each one not yet done,
// walks what it reaches among the procedures not yet done, finding the
// components there as mark_components does, but with numbers of its own. If
// the walk stays under a bound, everything it reached is complete: every
// component of it lies wholly inside it (a component reached through
// procedures that are done would be done itself). So the thread marks the
// recursive ones, then calls all it reached done. A walk over the bound is
// dropped.
//
// Threads may walk the same procedures at once; that costs time, never
// truth: a cycle a walk finds is a cycle of the graph, so a recursive mark
// is never wrong, and the marks are made before done (release, read with
// acquire), so the first thread to call any member of a component done saw
// none of it done and found the whole component. Procedures a dropped walk
// left are marked afterwards on one thread, skipping those done: their
// components are whole, too.
//
// Graph files are mostly written top down or bottom up, and the table puts
// the callers in the order the file gives them, read from one end or the
// other, most callees first: taken in that order, the walks are small. (A
// table finished without a pool has no such order; its procedures are
// taken in descending id order, which suits files written top down.) Where
// the walks are not small (a cycle through the whole graph), the threads
// give up once they drop walks often, and what is left goes to the one
// thread.
class BottomUpMarking {
 public:

  BottomUpMarking(ProcedureTable& table, WorkerPool& pool,
                  ProcedureId* components)
      : table_(table),
        pool_(pool),
        components_(components),
        starts_(table.call_starts()),
        callees_(table.callees_by_caller()),
        count_(table.procedure_count()),
        walk_bound_(std::max(kMinWalkBound, count_ / 64)),
        starts_bottom_up_(table.take_callers_bottom_up()) {
    done_.resize(count_, &pool_);
    recursive_.resize(count_, &pool_);
  }

  void run() {
    if (components_ != nullptr) {
      each_stretch([&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p) components_[p] = static_cast<ProcedureId>(p);
      });
    }
    start_count_ = starts_bottom_up_.size() > 0 ? starts_bottom_up_.size() : count_;
    {
      RECUR_TIME_PHASE("mark walks");
      pool_.run(pool_.size(), [this](size_t) { walk_many(); });
    }
    starts_bottom_up_.clear();
#ifdef RECUR_PHASE_TIMES
    std::fprintf(stderr, "walks: %llu finished, %llu dropped, next %zu of %zu\n",
                 static_cast<unsigned long long>(finished_.load()),
                 static_cast<unsigned long long>(dropped_.load()),
                 next_.load(), start_count_);
#endif
    // What is left, on this thread; then the bits go to the records.
    RECUR_TIME_PHASE("mark rest");
    auto done = [this](ProcedureId p) { return is_done(p); };
    std::atomic<size_t> open{0};
    each_stretch([&](size_t from, size_t to) {
      size_t here = 0;
      for (size_t p = from; p < to; ++p) here += done_[p] == 0;
      open.fetch_add(here, std::memory_order_relaxed);
    });
    mark_components(table_, done, components_, open.load(), &pool_);
    each_stretch([&](size_t from, size_t to) {
      for (size_t p = from; p < to; ++p) {
        if (recursive_[p]) {
          table_.procedure(static_cast<ProcedureId>(p)).flags |= RECURSIVE;
        }
      }
    });
  }

 private:
  // Procedures in one walk at most: more for a larger graph, whose lowest
  // parts are larger.
  static constexpr size_t kMinWalkBound = 1 << 16;
  // A walk this long that has left no procedure behind is on a path that
  // goes on: dropped at once, it tells of a cycle through the graph.
  static constexpr size_t kPathBound = 1 << 14;
  static constexpr size_t kTake = 64;            // starts taken at a time
  static constexpr uint64_t kWalksPerDrop = 16;
  static constexpr uint64_t kDropsPerThread = 6;
  static constexpr int kDescents = 4;  // walks from one start, going down

  // body(from, to) over stretches of the procedures, on the pool's threads.
  template <typename Body>
  void each_stretch(const Body& body) {
    const size_t stretches = 4 * size_t{pool_.size()};
    pool_.run(stretches, [&](size_t s) {
      body(count_ * s / stretches, count_ * (s + 1) / stretches);
    });
  }

  // The i-th procedure to walk from.
  ProcedureId start_at(size_t i) const {
    if (starts_bottom_up_.size() > 0) return starts_bottom_up_[i];
    return static_cast<ProcedureId>(count_ - 1 - i);
  }

  // A byte each, only ever set to 1, so stores need no read first.
  bool is_done(ProcedureId p) const {
    return std::atomic_ref<uint8_t>(done_[p]).load(std::memory_order_acquire);
  }
  void call_done(ProcedureId p) {
    std::atomic_ref<uint8_t>(done_[p]).store(1, std::memory_order_release);
  }

  // A thread's own numbers for the procedures of one walk: an open-address
  // map from procedure to number (0 for none), emptied after each walk.
  class Numbers {
   public:
    uint32_t get(ProcedureId p) const {
      if (keys_.empty()) return 0;
      for (size_t i = spread(p) & mask_;; i = (i + 1) & mask_) {
        if (keys_[i] == p) return values_[i];
        if (keys_[i] == EMPTY) return 0;
      }
    }
    void set(ProcedureId p, uint32_t number) {
      if (2 * (used_.size() + 1) > keys_.size()) grow();
      size_t i = spread(p) & mask_;
      while (keys_[i] != EMPTY && keys_[i] != p) i = (i + 1) & mask_;
      if (keys_[i] == EMPTY) {
        keys_[i] = p;
        used_.push_back(static_cast<uint32_t>(i));
      }
      values_[i] = number;
    }
    size_t size() const { return used_.size(); }
    void clear() {
      for (uint32_t i : used_) keys_[i] = EMPTY;
      used_.clear();
    }

   private:
    static constexpr ProcedureId EMPTY = NO_PROCEDURE;
    static size_t spread(ProcedureId p) { return p * size_t{0x9E3779B1}; }
    void grow() {
      const size_t size = std::max<size_t>(1024, 2 * keys_.size());
      std::vector<ProcedureId> keys(size, EMPTY);
      std::vector<uint32_t> values(size);
      std::vector<uint32_t> used;
      used.reserve(size / 2);
      const size_t mask = size - 1;
      for (uint32_t old : used_) {
        size_t i = spread(keys_[old]) & mask;
        while (keys[i] != EMPTY) i = (i + 1) & mask;
        keys[i] = keys_[old];
        values[i] = values_[old];
        used.push_back(static_cast<uint32_t>(i));
      }
      keys_.swap(keys);
      values_.swap(values);
      used_.swap(used);
      mask_ = mask;
    }
    std::vector<ProcedureId> keys_;
    std::vector<uint32_t> values_;
    std::vector<uint32_t> used_;
    size_t mask_ = 0;
  };

  struct Walk {
    Numbers numbers;
    std::vector<Frame> frames;
    std::vector<ProcedureId> waiting;
    std::vector<ProcedureId> reached;
  };

  // A dropped walk was deep in what its start reaches: the procedure where
  // it stood reaches less, so the thread walks from there next, and so on
  // down, a few times. The threads give up once walks are dropped often:
  // kDropsPerThread for each thread, and one for every kWalksPerDrop that
  // finished; or at once when as many walks as there are threads were
  // dropped on one unbroken path, having left no procedure behind, while
  // none finished: that is what a cycle through the whole graph looks like
  // from anywhere. A large graph taken bottom up drops few walks, if any,
  // among millions.
  void walk_many() {
    Walk walk;
    const uint64_t give_up_from = kDropsPerThread * pool_.size();
    auto giving_up = [&](uint64_t finished_here) {
      const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
      const uint64_t finished =
          finished_.load(std::memory_order_relaxed) + finished_here;
      return (dropped >= give_up_from && dropped * kWalksPerDrop >= finished) ||
             (finished == 0 &&
              dropped_on_paths_.load(std::memory_order_relaxed) >= pool_.size());
    };
    for (;;) {
      if (giving_up(0)) return;
      const size_t first = next_.fetch_add(kTake, std::memory_order_relaxed);
      if (first >= start_count_) return;
      uint64_t finished = 0;
      for (size_t i = first; i < std::min(first + kTake, start_count_); ++i) {
        ProcedureId start = start_at(i);
        if (!is_done(start) && calls_only_done(start)) {
          call_done(start);
          ++finished;
          continue;
        }
        for (int tries = 0; tries < kDescents && !is_done(start); ++tries) {
          if (walk_from(start, walk)) {
            ++finished;
            break;
          }
          dropped_.fetch_add(1, std::memory_order_relaxed);
          if (walk.frames.size() == walk.numbers.size()) {
            dropped_on_paths_.fetch_add(1, std::memory_order_relaxed);
          }
          if (giving_up(finished)) {
            finished_.fetch_add(finished, std::memory_order_relaxed);
            return;
          }
          start = walk.frames.back().procedure;
        }
      }
      finished_.fetch_add(finished, std::memory_order_relaxed);
    }
  }

  // Taken bottom up, most procedures call only procedures that are done,
  // itself aside: it is then a component alone, recursive if it calls
  // itself (were it in a callee's component, it would be done too), and no
  // walk is needed.
  bool calls_only_done(ProcedureId p) {
    bool calls_itself = false;
    for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
      const ProcedureId callee = callees_[k];
      if (callee == p) {
        calls_itself = true;
      } else if (!is_done(callee)) {
        return false;
      }
    }
    if (calls_itself) found_recursive(p);
    return true;
  }

  // A component found by a walk lies inside the procedure's component, so
  // its least member is never below the component's: the least of all the
  // walks' answers is the component's, whichever walk finds it whole.
  void note_component(const std::vector<ProcedureId>& waiting, size_t first,
                      ProcedureId root) {
    ProcedureId least = root;
    for (size_t i = first; i < waiting.size(); ++i) least = std::min(least, waiting[i]);
    auto lower = [&](ProcedureId p) {
      std::atomic_ref<ProcedureId> component(components_[p]);
      ProcedureId now = component.load(std::memory_order_relaxed);
      while (least < now &&
             !component.compare_exchange_weak(now, least, std::memory_order_relaxed)) {
      }
    };
    for (size_t i = first; i < waiting.size(); ++i) lower(waiting[i]);
    lower(root);
  }

  void found_recursive(ProcedureId p) {
    std::atomic_ref<uint8_t>(recursive_[p]).store(1, std::memory_order_relaxed);
  }

  // The walk of ComponentFinder, in this thread's own numbers, over the
  // procedures not yet done. False if it went over the bound.
  bool walk_from(ProcedureId start, Walk& walk) {
    Numbers& numbers = walk.numbers;
    numbers.clear();
    walk.frames.clear();
    walk.waiting.clear();
    walk.reached.clear();
    uint32_t entered = 0;
    uint32_t next_component = UINT32_MAX;
    auto enter = [&](ProcedureId p) {
      numbers.set(p, ++entered);
      walk.reached.push_back(p);
      walk.frames.push_back({p, entered, starts_[p]});
      for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
        __builtin_prefetch(&done_[callees_[k]]);
        __builtin_prefetch(&starts_[callees_[k]]);
      }
      for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
        __builtin_prefetch(&callees_[starts_[callees_[k]]]);
      }
    };
    enter(start);
    while (!walk.frames.empty()) {
      Frame& frame = walk.frames.back();
      const ProcedureId from = frame.procedure;
      uint32_t low = numbers.get(from);
      uint32_t k = frame.next_call;
      const uint32_t end = starts_[from + 1];
      ProcedureId to = NO_PROCEDURE;
      for (; k < end; ++k) {
        const ProcedureId callee = callees_[k];
        if (callee == from) {
          found_recursive(from);
          continue;
        }
        if (is_done(callee)) continue;
        const uint32_t r = numbers.get(callee);
        if (r == 0) {
          // Over the bound, or long on a path that never turned back.
          if (numbers.size() >= walk_bound_ ||
              (numbers.size() >= kPathBound &&
               walk.frames.size() == numbers.size())) {
            return false;
          }
          to = callee;
          ++k;
          break;
        }
        if (r < low) low = r;
      }
      numbers.set(from, low);
      frame.next_call = k;
      if (to != NO_PROCEDURE) {
        enter(to);
        continue;
      }
      const uint32_t entry = frame.entry;
      walk.frames.pop_back();
      if (low == entry) {
        --next_component;
        size_t first = walk.waiting.size();
        while (first > 0 && numbers.get(walk.waiting[first - 1]) >= entry) {
          --first;
        }
        if (components_ != nullptr) note_component(walk.waiting, first, from);
        const bool alone = first == walk.waiting.size();
        for (size_t i = first; i < walk.waiting.size(); ++i) {
          numbers.set(walk.waiting[i], next_component);
          found_recursive(walk.waiting[i]);
        }
        walk.waiting.resize(first);
        numbers.set(from, next_component);
        if (!alone) found_recursive(from);
      } else {
        walk.waiting.push_back(from);
      }
      if (!walk.frames.empty()) {
        const ProcedureId up = walk.frames.back().procedure;
        const uint32_t mine = numbers.get(from);
        if (mine < numbers.get(up)) numbers.set(up, mine);
      }
    }
    for (ProcedureId p : walk.reached) {
      call_done(p);
    }
    return true;
  }

  ProcedureTable& table_;
  WorkerPool& pool_;
  ProcedureId* components_;
  const ProcedureId* starts_;
  const ProcedureId* callees_;
  size_t count_;
  size_t walk_bound_;
  // Through atomic_ref: written by any thread, read by all.
  mutable PageArray<uint8_t> done_;       // every component it reaches found
  mutable PageArray<uint8_t> recursive_;  // found on a cycle
  PageArray<ProcedureId> starts_bottom_up_;  // empty: by descending id
  size_t start_count_ = 0;
  std::atomic<size_t> next_{0};  // the next start to take
  std::atomic<uint64_t> dropped_{0};   // walks over the bound, all threads
  std::atomic<uint64_t> dropped_on_paths_{0};  // ... with all they reached
                                               // on their path
  std::atomic<uint64_t> finished_{0};  // walks that finished
};

}  // namespace

void mark_all(ProcedureTable& table, ProcedureId* components) {
  mark_components(table, [](ProcedureId) { return false; }, components);
}

void mark_all(ProcedureTable& table, WorkerPool& pool, ProcedureId* components,
              size_t in_parallel_from) {
  if (pool.size() < 2 || table.procedure_count() < in_parallel_from) {
    mark_all(table, components);
    return;
  }
  BottomUpMarking(table, pool, components).run();
}

namespace {
// Fewer records are put in order on one thread.
constexpr size_t kOrderInParallelFrom = size_t{1} << 20;
}  // namespace

// Table order is chain by chain, ascending, and within a chain newest first;
// records are numbered in creation order, so that is ascending chain and
// descending number. Counting the marked procedures of each chain and then
// placing them gives that order without sorting.
//
// With a pool, each thread takes a stretch of the records, from the last
// back, and counts and places its own: stretch by stretch within each
// chain, the later stretches first.
PageArray<ProcedureId> marked_in_table_order(const ProcedureTable& table,
                                             WorkerPool* pool) {
  const size_t count = table.procedure_count();
  const size_t stretches =
      pool != nullptr && count >= kOrderInParallelFrom ? 4 * size_t{pool->size()} : 1;
  // The records of stretch s, from the last: [count - end(s), count - start(s)).
  auto start = [&](size_t s) { return count * s / stretches; };
  std::vector<uint32_t> at(stretches * TABLE_SIZE, 0);  // by stretch, chain
  auto each = [&](const std::function<void(size_t)>& task) {
    if (stretches == 1) {
      task(0);
    } else {
      pool->run(stretches, task);
    }
  };
  each([&](size_t s) {
    uint32_t* counts = &at[s * TABLE_SIZE];
    for (size_t p = count - start(s); p-- > count - start(s + 1);) {
      const Procedure& procedure = table.procedure(static_cast<ProcedureId>(p));
      if (procedure.flags & RECURSIVE) ++counts[procedure.chain];
    }
  });
  uint32_t placed = 0;
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    for (size_t s = 0; s < stretches; ++s) {
      const uint32_t n = at[s * TABLE_SIZE + chain];
      at[s * TABLE_SIZE + chain] = placed;
      placed += n;
    }
  }
  PageArray<ProcedureId> order;
  order.resize(placed, pool);
  each([&](size_t s) {
    uint32_t* next = &at[s * TABLE_SIZE];
    for (size_t p = count - start(s); p-- > count - start(s + 1);) {
      const Procedure& procedure = table.procedure(static_cast<ProcedureId>(p));
      if (procedure.flags & RECURSIVE) {
        order[next[procedure.chain]++] = static_cast<ProcedureId>(p);
      }
    }
  });
  return order;
}

namespace {

// In table order the names lie anywhere: fetch each some lines ahead.
constexpr size_t kNameAhead = 8;

void write_line_by_line(const ProcedureTable& table,
                        const PageArray<ProcedureId>& order,
                        ReportStream& report) {
  const size_t lines = order.size();
  for (size_t i = 0; i < lines; ++i) {
    if (i + kNameAhead < lines) __builtin_prefetch(table.name(order[i + kNameAhead]));
    report.write_line(table.name(order[i]));
  }
}

// The report laid out whole, by the pool's threads, each a stretch of the
// lines: first their lengths, then their bytes, translated (every line ends
// in CR LF), at places found from the lengths. Text offset t lies at
// t + (lines before it) in the translated bytes, which gives each block's
// edges; the line that holds an edge notes it. The blocks are written while
// later stretches are still laid out: a thread that has finished a stretch
// writes, in order, the blocks now complete, unless another thread is at it.
void write_laid_out(const ProcedureTable& table,
                    const PageArray<ProcedureId>& order, ReportStream& report,
                    WorkerPool& pool) {
  const size_t lines = order.size();
  const size_t stretches = 4 * size_t{pool.size()};
  auto first_line = [&](size_t s) { return lines * s / stretches; };
  std::vector<size_t> text_start(stretches + 1, 0);
  pool.run(stretches, [&](size_t s) {
    size_t bytes = 0;
    for (size_t i = first_line(s); i < first_line(s + 1); ++i) {
      if (i + kNameAhead < lines) __builtin_prefetch(table.name(order[i + kNameAhead]));
      bytes += std::strlen(table.name(order[i])) + 1;
    }
    text_start[s + 1] = bytes;
  });
  for (size_t s = 0; s < stretches; ++s) text_start[s + 1] += text_start[s];
  const size_t text_size = text_start[stretches];
  const size_t blocks = (text_size + REPORT_BLOCK_SIZE - 1) / REPORT_BLOCK_SIZE;
  PageArray<char> translated;
  translated.resize(text_size + lines, &pool);
  std::vector<size_t> cuts(blocks + 1, 0);
  cuts[blocks] = text_size + lines;
  report.reserve(text_size + lines);
  // The writing: under writing, the next block to write and how many
  // stretches from the first are known to be laid out. A stretch's bytes
  // and cuts are published by its done flag (release, read with acquire).
  std::vector<std::atomic<bool>> done(stretches);
  std::mutex writing;
  size_t next_block = 0;
  size_t laid_out = 0;
  // Block k is complete once its bytes and its end cut are: once the
  // stretches laid out from the first hold its first byte after it, text
  // offset (k + 1) * REPORT_BLOCK_SIZE. The last block stays for the end.
  // Goes on while more stretches come in.
  auto write_complete_blocks = [&] {
    for (size_t before = SIZE_MAX; before != next_block;) {
      before = next_block;
      while (laid_out < stretches && done[laid_out].load(std::memory_order_acquire)) {
        ++laid_out;
      }
      for (; next_block + 1 < blocks; ++next_block) {
        if ((next_block + 1) * REPORT_BLOCK_SIZE >= text_start[laid_out]) break;
        report.write_block(translated.data() + cuts[next_block],
                           cuts[next_block + 1] - cuts[next_block]);
      }
    }
  };
  pool.run(stretches, [&](size_t s) {
    size_t text = text_start[s];
    for (size_t i = first_line(s); i < first_line(s + 1); ++i) {
      if (i + kNameAhead < lines) __builtin_prefetch(table.name(order[i + kNameAhead]));
      const char* name = table.name(order[i]);
      const size_t size = std::strlen(name);
      char* to = translated.data() + text + i;
      std::memcpy(to, name, size);
      to[size] = '\r';
      to[size + 1] = '\n';
      // The block edges in this line's text, its 0x0A included.
      for (size_t edge = (text + REPORT_BLOCK_SIZE - 1) / REPORT_BLOCK_SIZE *
                         REPORT_BLOCK_SIZE;
           edge < text + size + 1; edge += REPORT_BLOCK_SIZE) {
        if (edge > 0) cuts[edge / REPORT_BLOCK_SIZE] = edge + i;
      }
      text += size + 1;
    }
    done[s].store(true, std::memory_order_release);
    std::unique_lock<std::mutex> lock(writing, std::try_to_lock);
    if (lock.owns_lock()) write_complete_blocks();
  });
  RECUR_TIME_PHASE("report write");
  write_complete_blocks();
  report.keep_last_block(translated.data() + cuts[blocks - 1],
                         cuts[blocks] - cuts[blocks - 1],
                         text_size - (blocks - 1) * REPORT_BLOCK_SIZE);
}

// Reports of fewer lines are written line by line: laying them out would
// not pay.
constexpr size_t kLayOutFrom = size_t{1} << 15;

}  // namespace

void write_report(const ProcedureTable& table, ReportStream& report,
                  WorkerPool* pool) {
  PageArray<ProcedureId> order;
  {
    RECUR_TIME_PHASE("report order");
    order = marked_in_table_order(table, pool);
  }
  if (pool == nullptr || pool->size() < 2 || order.size() < kLayOutFrom) {
    write_line_by_line(table, order, report);
    return;
  }
  write_laid_out(table, order, report, *pool);
}

}  // namespace recur
