#include "worker_pool.h"

#include <sched.h>

#include <chrono>
#include <new>

namespace recur {

namespace {

// Each thread's own stack holds little: every large structure is on the
// heap. A small stack costs less address space (and fits under a limit).
constexpr size_t kThreadStack = size_t{1} << 20;

// How long a thread out of work watches before it sleeps: about the gap
// between two steps of a window (a join, a count), short enough that an
// idle pool gives its processors back at once. 100 µs cost 4 to 10 % more
// processor time for no gain in wall time.
constexpr auto kWatch = std::chrono::microseconds(30);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool start_thread(pthread_t& thread, void* (*body)(void*), void* argument) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setstacksize(&attributes, kThreadStack);
  const bool started =
      ::pthread_create(&thread, &attributes, body, argument) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

WorkerPool::WorkerPool(unsigned threads) : wanted_(threads) {}

// Helpers start at the first step that has work for them, so a small run
// never pays for threads.
void WorkerPool::start_helpers() {
  started_ = true;
  try {
    threads_.reserve(wanted_ > 0 ? wanted_ - 1 : 0);
  } catch (const std::bad_alloc&) {
    return;  // no room to note them: the caller's thread alone
  }
  for (unsigned i = 1; i < wanted_; ++i) {
    pthread_t thread;
    if (!start_thread(thread, thread_body, this)) break;
    threads_.push_back(thread);
  }
}

template <typename Done>
bool WorkerPool::watch(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true, std::memory_order_release);
  }
  step_ready_.notify_all();
  for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

void* WorkerPool::thread_body(void* pool) {
  static_cast<WorkerPool*>(pool)->serve();
  return nullptr;
}

// A helper waits for each new step, works on it, and says when it is out.
void WorkerPool::serve() {
  unsigned seen = 0;
  auto ready = [&] {
    return quit_.load(std::memory_order_acquire) ||
           generation_.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!watch(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      step_ready_.wait(lock, ready);
    }
    if (quit_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    work();
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      step_done_.notify_all();
    }
  }
}

// Takes tasks until none is left or one has failed.
void WorkerPool::work() {
  for (;;) {
    if (failed_.load(std::memory_order_relaxed)) return;
    const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    try {
      (*task_)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
}

void WorkerPool::run(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  if (count > 1 && !started_) start_helpers();
  unsigned helpers = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    failure_ = nullptr;
    // A step of one task needs no helper.
    helpers = count > 1 ? static_cast<unsigned>(threads_.size()) : 0;
    busy_.store(helpers, std::memory_order_relaxed);
    if (helpers > 0) generation_.fetch_add(1, std::memory_order_release);
  }
  if (helpers > 0) step_ready_.notify_all();
  work();
  auto done = [&] { return busy_.load(std::memory_order_acquire) == 0; };
  std::exception_ptr failure;
  {
    if (!watch(done)) {
      std::unique_lock<std::mutex> lock(mutex_);
      step_done_.wait(lock, done);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
    failure_ = nullptr;
    task_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace recur
