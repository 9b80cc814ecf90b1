#include "parallel_marking.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "component_finder.h"
#include "page_block.h"
#include "phase_times.h"
#include "recursion.h"

namespace recur {

namespace {

// Each procedure's mark is one word: who holds it (its low half) and, for
// the walk that holds it, its rank (the high half). The holder is nobody
// yet, the walk of one task (its number from 1), or nobody ever again: its
// component is found. One word, so that a look at a callee reads one line.
constexpr uint32_t FREE = 0;
constexpr uint32_t DONE = UINT32_MAX;
constexpr uint64_t DONE_MARK = UINT64_MAX;
inline uint32_t holder_of(uint64_t mark) { return static_cast<uint32_t>(mark); }
inline uint32_t rank_of(uint64_t mark) { return static_cast<uint32_t>(mark >> 32); }
inline uint64_t mark_of(uint32_t holder, uint32_t rank) {
  return uint64_t{rank} << 32 | holder;
}
// Whether a walk other than me holds the procedure: it is neither free nor
// done nor mine.
inline bool held_by_other(uint32_t holder, uint32_t me) {
  return holder != FREE && holder != DONE && holder != me;
}

// The marks through atomic_ref; callers keep the array's place in a local,
// which no store can be taken to change.
inline uint64_t load_mark(const uint64_t* marks, ProcedureId p) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(marks[p]))
      .load(std::memory_order_relaxed);
}
inline void store_mark(uint64_t* marks, ProcedureId p, uint64_t mark,
                       std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<uint64_t>(marks[p]).store(mark, order);
}

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A procedure on the path of a walk: its entry number (it roots its
// component while its rank is still that number) and where the walk stands
// in its calls.
struct Frame {
  ProcedureId procedure;
  uint32_t entry;
  uint32_t next_call;
};

// Calls of the frame at depth that another walk held when they were met:
// the first of them, or NO_CALL while the frame looks at them again.
struct Deferral {
  size_t depth;
  uint32_t first_call;
};
constexpr uint32_t NO_CALL = UINT32_MAX;

// A stack that grows by doubling over pages of its own and is never
// shrunk: a walk's path may be as long as the graph.
template <typename T>
class Stack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& back() { return items_[size_ - 1]; }
  T& operator[](size_t i) { return items_[i]; }
  void push(const T& item) {
    if (size_ == items_.size()) items_.resize(std::max<size_t>(1024, 2 * size_));
    items_[size_++] = item;
  }
  void pop() { --size_; }
  void cut(size_t size) { size_ = size; }

 private:
  PageArray<T> items_;
  size_t size_ = 0;
};

class ClaimingMarking {
 public:
  ClaimingMarking(ProcedureTable& table, WorkerPool& pool,
                  ProcedureId* components)
      : table_(table),
        pool_(pool),
        components_(components),
        starts_(table.call_starts()),
        callees_(table.callees_by_caller()),
        count_(table.procedure_count()),
        tasks_(pool.size()),
        waits_(tasks_ + 1),
        walk_starts_(table.take_callers_bottom_up()) {
    marks_.resize(count_, &pool_);
  }

  void run() {
    if (components_ != nullptr) {
      each_stretch([&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p) components_[p] = static_cast<ProcedureId>(p);
      });
    }
    start_count_ = walk_starts_.size() > 0 ? walk_starts_.size() : count_;
    {
      RECUR_TIME_PHASE("mark walks");
      pool_.run(tasks_, [this](size_t task) { walk_many(task); });
    }
    walk_starts_.clear();
#ifdef RECUR_PHASE_TIMES
    std::fprintf(stderr, "walks: %llu given back (%llu held), %llu parked, %s\n",
                 static_cast<unsigned long long>(given_back_.load()),
                 static_cast<unsigned long long>(wasted_.load()),
                 static_cast<unsigned long long>(parked_.load()),
                 stop_.load() ? "given up" : "to the end");
#endif
    RECUR_TIME_PHASE("mark rest");
    walk_rest();
  }

 private:
  enum class Walked { kFinished, kGivenBack, kParked };

  // How long a parked walk waits before it gives back: longer than most
  // walks that hold what another needs take to finish. A parked walk looks
  // at what it waits for between a few pauses, and first, a little more
  // often (most waits are short).
  static constexpr auto kWaitBound = std::chrono::microseconds(50);
  static constexpr int kPausesPerLook = 16;
  static constexpr int kFirstLooks = 16;
  // A walk this long that has closed no component and left none waiting
  // is on a path that goes on: given back at once, it tells of a cycle
  // through the graph.
  static constexpr size_t kPathBound = size_t{1} << 14;
  static constexpr size_t kTake = 64;  // starts taken at a time
  static constexpr int kRetryRounds = 3;
  static constexpr auto kRetryPause = std::chrono::microseconds(200);
  static constexpr uint32_t kCheckEvery = 1024;  // entries between looks at stop_

  // The walk that holds the procedure a parked walk waits for, or FREE. A
  // line each: written by the parked walk's task, read by any.
  struct alignas(64) Wait {
    std::atomic<uint32_t> on{FREE};
  };

  // One walk from a start, Pearce's way, over the procedures it claims; its
  // number marks what it holds. It can stop where a procedure it needs is
  // held by another walk (parked) and go on later from there.
  class Walk {
   public:
    Walk(ClaimingMarking& marking, uint32_t me)
        : m_(marking),
          me_(me),
          marks_(marking.marks_.data()),
          starts_(marking.starts_),
          callees_(marking.callees_),
          procedures_(marking.count_ > 0 ? &marking.table_.procedure(0) : nullptr) {}

    size_t held() const { return frames_.size() + waiting_.size(); }

    // kFinished also when another walk has the start.
    Walked begin(ProcedureId start) {
      uint64_t seen = m_.mark(start);
      if (holder_of(seen) != FREE) return Walked::kFinished;
      bool calls_itself = false;
      if (calls_only_done(start, calls_itself)) {
        // A component alone, found without a walk: its callees' components
        // are found and none holds it. Done unless another walk took it;
        // then, and only then, its flag is this task's to set (nothing
        // reads a flag before the marking ends).
        if (std::atomic_ref<uint64_t>(marks_[start]).compare_exchange_strong(
                seen, DONE_MARK, std::memory_order_release,
                std::memory_order_relaxed)) {
          if (calls_itself) procedures_[start].flags |= RECURSIVE;
          return Walked::kFinished;
        }
      }
      if (!claim(start, m_.mark(start))) return Walked::kFinished;
      entries_ = 0;
      closed_any_ = false;
      enter(start);
      return go_on();
    }

    // Taken bottom up, most starts call only procedures whose components
    // are found.
    bool calls_only_done(ProcedureId p, bool& calls_itself) const {
      for (uint32_t k = starts_[p]; k < starts_[p + 1]; ++k) {
        const ProcedureId callee = callees_[k];
        if (callee == p) {
          calls_itself = true;
        } else if (holder_of(load_mark(marks_, callee)) != DONE) {
          return false;
        }
      }
      return true;
    }

    // Whether the procedure a parked walk waits for is free or done.
    bool can_go_on() const {
      return !held_by_other(holder_of(m_.mark(callees_[deferrals_.back().first_call])), me_);
    }

    Walked go_on() {
      uint64_t* const marks = marks_;
      const ProcedureId* const starts = starts_;
      const ProcedureId* const callees = callees_;
      while (!frames_.empty()) {
        const size_t depth = frames_.size() - 1;
        Frame& frame = frames_.back();
        const ProcedureId from = frame.procedure;
        // The marks of the callees are independent loads, read side by
        // side until a call leads somewhere new.
        const uint32_t had = rank_of(load_mark(marks, from));
        uint32_t low = had;
        uint32_t k = frame.next_call;
        const uint32_t end = starts[from + 1];
        ProcedureId to = NO_PROCEDURE;
        for (; k < end; ++k) {
          const ProcedureId callee = callees[k];
          if (callee == from) {
            procedures_[from].flags |= RECURSIVE;
            continue;
          }
          const uint64_t mark = load_mark(marks, callee);
          const uint32_t holder = holder_of(mark);
          if (holder == DONE) continue;
          if (holder == me_) {
            low = std::min(low, rank_of(mark));
            continue;
          }
          if (holder == FREE && claim(callee, mark)) {
            to = callee;
            ++k;
            break;
          }
          defer(depth, k);
        }
        // Written only when lower: a line that others read is written
        // as little as may be.
        if (low != had) store_mark(marks, from, mark_of(me_, low));
        frame.next_call = k;
        if (to != NO_PROCEDURE) {
          enter(to);
          if (++entries_ % kCheckEvery == 0 && m_.stopping()) return give_back();
          if (frames_.size() >= kPathBound && waiting_.empty() && !closed_any_) {
            m_.long_paths_.fetch_add(1, std::memory_order_relaxed);
            return give_back();
          }
          continue;
        }
        // The calls left for last: looked at again once the first of them
        // is no longer held; parked until then.
        if (!deferrals_.empty() && deferrals_.back().depth == depth) {
          Deferral& deferral = deferrals_.back();
          if (deferral.first_call == NO_CALL) {
            deferrals_.pop_back();
          } else {
            const uint32_t holder = wait_a_little(callees[deferral.first_call]);
            if (held_by_other(holder, me_)) {
              m_.waits_[me_].on.store(holder, std::memory_order_relaxed);
              return Walked::kParked;
            }
            m_.waits_[me_].on.store(FREE, std::memory_order_relaxed);
            frame.next_call = deferral.first_call;
            deferral.first_call = NO_CALL;
            continue;
          }
        }
        const uint32_t entry = frame.entry;
        frames_.pop();
        if (low == entry) {
          close(from, entry);
        } else {
          waiting_.push(from);
          // Not a root, so not the walk's first procedure.
          const ProcedureId up = frames_.back().procedure;
          if (low < rank_of(load_mark(marks, up))) store_mark(marks, up, mark_of(me_, low));
        }
      }
      // Read first: once set, the line stays shared among the threads.
      if (closed_any_ && !m_.closed_some_.load(std::memory_order_relaxed)) {
        m_.closed_some_.store(true, std::memory_order_relaxed);
      }
      return Walked::kFinished;
    }

    // The holder of p once it is free or done, or after a short wait: most
    // walks that hold what another needs are about to finish.
    uint32_t wait_a_little(ProcedureId p) const {
      uint32_t holder = holder_of(m_.mark(p));
      for (int i = 0; i < kFirstLooks && held_by_other(holder, me_); ++i) {
        pause();
        holder = holder_of(m_.mark(p));
      }
      return holder;
    }

    // Whether this parked walk is the least of a ring of walks each waiting
    // for the next: one of them must give back, and the least does.
    bool least_of_ring() const {
      uint32_t least = me_;
      uint32_t walk = m_.waits_[me_].on.load(std::memory_order_relaxed);
      for (size_t steps = 0; steps < m_.waits_.size(); ++steps) {
        if (walk == me_) return least == me_;
        if (walk == FREE || walk >= m_.waits_.size()) return false;
        least = std::min(least, walk);
        walk = m_.waits_[walk].on.load(std::memory_order_relaxed);
      }
      return false;
    }

    // Lets go of every procedure the walk holds; what it closed stays.
    Walked give_back() {
      m_.wasted_.fetch_add(held(), std::memory_order_relaxed);
      for (size_t i = 0; i < frames_.size(); ++i) m_.release(frames_[i].procedure);
      for (size_t i = 0; i < waiting_.size(); ++i) m_.release(waiting_[i]);
      frames_.cut(0);
      waiting_.cut(0);
      deferrals_.clear();
      entered_ = 0;
      m_.waits_[me_].on.store(FREE, std::memory_order_relaxed);
      m_.given_back_.fetch_add(1, std::memory_order_relaxed);
      m_.check_progress();
      return Walked::kGivenBack;
    }

   private:
    // Takes a procedure that was free when its mark was read, with the
    // rank that enter gives it next.
    bool claim(ProcedureId p, uint64_t seen) {
      if (holder_of(seen) != FREE) return false;
      return std::atomic_ref<uint64_t>(m_.marks_[p]).compare_exchange_strong(
          seen, mark_of(me_, entered_ + 1), std::memory_order_acquire,
          std::memory_order_relaxed);
    }

    // The calls of a procedure lie together, its callees anywhere: ask for
    // the callees' marks and calls while the walk is still busy here.
    void enter(ProcedureId p) {
      const uint64_t* const marks = marks_;
      const ProcedureId* const starts = starts_;
      const ProcedureId* const callees = callees_;
      ++entered_;
      frames_.push({p, entered_, starts[p]});
      const uint32_t first = starts[p];
      const uint32_t end = starts[p + 1];
      for (uint32_t k = first; k < end; ++k) {
        __builtin_prefetch(&marks[callees[k]]);
        __builtin_prefetch(&starts[callees[k]]);
      }
      for (uint32_t k = first; k < end; ++k) {
        __builtin_prefetch(&callees[starts[callees[k]]]);
      }
    }

    void defer(size_t depth, uint32_t call) {
      if (deferrals_.empty() || deferrals_.back().depth != depth) {
        deferrals_.push_back({depth, call});
      } else if (deferrals_.back().first_call == NO_CALL) {
        deferrals_.back().first_call = call;
      }
    }

    // A root closes its component: itself and the waiting members entered
    // after it. Nobody enters them again.
    void close(ProcedureId root, uint32_t entry) {
      uint64_t* const marks = marks_;
      Procedure* const procedures = procedures_;
      size_t first = waiting_.size();  // the members: waiting_[first..size)
      while (first > 0 && rank_of(load_mark(marks, waiting_[first - 1])) >= entry) --first;
      const size_t last = waiting_.size();
      ProcedureId* const components = m_.components_;
      if (components != nullptr) {
        ProcedureId least = root;
        for (size_t i = first; i < last; ++i) least = std::min(least, waiting_[i]);
        for (size_t i = first; i < last; ++i) components[waiting_[i]] = least;
        components[root] = least;
      }
      for (size_t i = first; i < last; ++i) {
        procedures[waiting_[i]].flags |= RECURSIVE;
        store_mark(marks, waiting_[i], DONE_MARK, std::memory_order_release);
      }
      if (first < last) procedures[root].flags |= RECURSIVE;
      store_mark(marks, root, DONE_MARK, std::memory_order_release);
      entered_ -= static_cast<uint32_t>(last - first) + 1;
      waiting_.cut(first);
      closed_any_ = true;
    }

    ClaimingMarking& m_;
    const uint32_t me_;
    // The shared arrays' places: a char store (a flag) may be taken to
    // change anything reached through m_, so the hot loops keep these in
    // locals.
    uint64_t* const marks_;
    const ProcedureId* const starts_;
    const ProcedureId* const callees_;
    Procedure* const procedures_;
    Stack<Frame> frames_;  // the path
    Stack<ProcedureId> waiting_;
    std::vector<Deferral> deferrals_;
    uint32_t entered_ = 0;
    size_t entries_ = 0;
    bool closed_any_ = false;
  };

  // body(from, to) over stretches of the procedures, on the pool's threads.
  template <typename Body>
  void each_stretch(const Body& body) {
    const size_t stretches = 4 * size_t{pool_.size()};
    pool_.run(stretches, [&](size_t s) {
      body(count_ * s / stretches, count_ * (s + 1) / stretches);
    });
  }

  ProcedureId start_at(size_t i) const {
    if (walk_starts_.size() > 0) return walk_starts_[i];
    return static_cast<ProcedureId>(count_ - 1 - i);
  }

  // A mark is read without order: a walk needs nothing that another wrote
  // before it, only who holds what. Taking (acquire) and letting go
  // (release) order what the holders of a procedure write, one after
  // another.
  uint64_t mark(ProcedureId p) const {
    return std::atomic_ref<uint64_t>(marks_[p]).load(std::memory_order_relaxed);
  }
  void release(ProcedureId p) {
    std::atomic_ref<uint64_t>(marks_[p]).store(mark_of(FREE, 0),
                                               std::memory_order_release);
  }
  void finish(ProcedureId p) {
    std::atomic_ref<uint64_t>(marks_[p]).store(DONE_MARK, std::memory_order_release);
  }

  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  // The walks stop when the walks given back held as many procedures as
  // the graph has, or when as many as there are tasks ran into long paths
  // before any closed a component.
  void check_progress() {
    if (wasted_.load(std::memory_order_relaxed) >= count_ ||
        (long_paths_.load(std::memory_order_relaxed) >= tasks_ &&
         !closed_some_.load(std::memory_order_relaxed))) {
      stop_.store(true, std::memory_order_relaxed);
    }
  }

  // A task's walks, one at a time: starts taken kTake at a time. A walk
  // parked on a procedure that another holds goes on as soon as it is free;
  // it gives back if it is the least of a ring of walks each waiting for
  // the next, or after kWaitBound. The starts given back are tried again a
  // few times, after a pause; what is left then goes to walk_rest.
  void walk_many(size_t task) {
    Walk walk(*this, static_cast<uint32_t>(task) + 1);
    std::vector<ProcedureId> pending;  // starts to begin, last first
    std::vector<ProcedureId> again;    // starts given back
    int rounds = 0;
    auto take_starts = [&] {
      if (!pending.empty()) return true;
      const size_t first = next_.fetch_add(kTake, std::memory_order_relaxed);
      if (first >= start_count_) return false;
      for (size_t i = std::min(first + kTake, start_count_); i-- > first;) {
        pending.push_back(start_at(i));
      }
      return true;
    };
    while (!stopping()) {
      if (!take_starts()) {
        // No starts left: those given back, later.
        if (again.empty() || rounds == kRetryRounds) return;
        std::this_thread::sleep_for(kRetryPause * (1 << rounds++));
        pending.assign(again.rbegin(), again.rend());
        again.clear();
        continue;
      }
      const ProcedureId start = pending.back();
      pending.pop_back();
      Walked walked = walk.begin(start);
      if (walked == Walked::kParked) walked = wait_on(walk);
      if (walked == Walked::kGivenBack) again.push_back(start);
    }
  }

  // Waits, pausing a little between looks, until the parked walk can go
  // on (and does), must give back, or has waited kWaitBound.
  Walked wait_on(Walk& walk) {
    Walked walked = Walked::kParked;
    auto since = std::chrono::steady_clock::now();
    while (walked == Walked::kParked) {
      parked_.fetch_add(1, std::memory_order_relaxed);
      for (uint32_t looks = 1;; ++looks) {
        if (stopping() || walk.least_of_ring()) return walk.give_back();
        if (walk.can_go_on()) break;
        for (int i = 0; i < kPausesPerLook; ++i) pause();
        if (looks % 16 == 0 && std::chrono::steady_clock::now() - since > kWaitBound) {
          return walk.give_back();
        }
      }
      walked = walk.go_on();
      since = std::chrono::steady_clock::now();
    }
    return walked;
  }

  // What no walk finished, on this thread alone, in Pearce's plain walk
  // over the procedures not done: their ranks take the marks' place.
  void walk_rest() {
    std::atomic<size_t> open{0};
    each_stretch([&](size_t from, size_t to) {
      size_t here = 0;
      for (size_t p = from; p < to; ++p) here += marks_[p] != DONE_MARK;
      open.fetch_add(here, std::memory_order_relaxed);
    });
    if (open.load() == 0) return;
    PageArray<uint32_t> ranks;
    ranks.resize(count_, &pool_);
    each_stretch([&](size_t from, size_t to) {
      for (size_t p = from; p < to; ++p) {
        ranks[p] = marks_[p] == DONE_MARK ? ComponentFinder::FINISHED
                                          : ComponentFinder::UNVISITED;
      }
    });
    marks_.clear();
    mark_components(table_, components_, std::move(ranks), open.load(), &pool_);
  }

  ProcedureTable& table_;
  WorkerPool& pool_;
  ProcedureId* components_;  // written by a component's closer
  const ProcedureId* starts_;
  const ProcedureId* callees_;
  const size_t count_;
  const size_t tasks_;
  std::vector<Wait> waits_;  // by walk number, from 1
  mutable PageArray<uint64_t> marks_;  // through atomic_ref
  PageArray<ProcedureId> walk_starts_;  // empty: by descending id
  size_t start_count_ = 0;
  std::atomic<size_t> next_{0};             // the next start to take
  std::atomic<bool> stop_{false};           // the walks give up
  std::atomic<uint64_t> given_back_{0};     // walks given back
  std::atomic<uint64_t> wasted_{0};         // ... and what they held
  std::atomic<uint64_t> parked_{0};         // times a walk parked
  std::atomic<uint64_t> long_paths_{0};     // given back on a long path
  std::atomic<bool> closed_some_{false};    // a walk finished, having closed some
};

}  // namespace

void mark_in_parallel(ProcedureTable& table, WorkerPool& pool,
                      ProcedureId* components) {
  ClaimingMarking(table, pool, components).run();
}

}  // namespace recur
