// Threads for the steps of a run that split into independent tasks.
//
// run() hands out the tasks of one step to the pool's threads and to the
// caller's, and returns once all are done: between two steps every thread
// is idle, so a step may read what the step before it wrote. A thread that
// cannot be started is no failure: the pool does with the threads it has,
// down to the caller's alone. An exception thrown by a task ends the step
// (no further task of it is started) and is rethrown by run(), never left
// to end the process.
//
// Steps come in quick succession while a file is read, and waking a
// sleeping thread costs tens of microseconds: so a thread out of work
// watches for the next step a short while before it sleeps, and the caller
// watches for the last helper the same way.
#ifndef RECUR_WORKER_POOL_H_
#define RECUR_WORKER_POOL_H_

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace recur {

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_processors();

// Starts a thread that runs body with a small stack; false if the system
// would not. Shared with the reader thread of table_builder.
bool start_thread(pthread_t& thread, void* (*body)(void*), void* argument);

class WorkerPool {
 public:
  // Up to threads - 1 threads beside the caller's, started when a step
  // first has more than one task.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that a step may use, the caller's included (before the
  // first step, as many as were asked for).
  unsigned size() const {
    return started_ ? static_cast<unsigned>(threads_.size()) + 1
                    : (wanted_ > 0 ? wanted_ : 1);
  }

  // Runs task(i) for every i below count, each once, on any of the threads.
  void run(size_t count, const std::function<void(size_t)>& task);

 private:
  static void* thread_body(void* pool);
  void start_helpers();
  void serve();
  void work();
  // Watches until done() holds or the watch is over; whether it holds.
  template <typename Done>
  static bool watch(const Done& done);

  unsigned wanted_;
  bool started_ = false;  // only the caller's thread touches it
  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable step_ready_;
  std::condition_variable step_done_;
  // The step in hand, set under mutex_ before a new generation begins;
  // generation_ is stored last (release) and read with acquire, so that a
  // helper watching it outside the mutex sees the step whole.
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;  // the first, under mutex_
  std::atomic<unsigned> generation_{0};
  // Helper threads still in the step: set under mutex_ before the step
  // begins, counted down by each helper (acq_rel); the last one notifies
  // under mutex_.
  std::atomic<unsigned> busy_{0};
  std::atomic<bool> quit_{false};
};

}  // namespace recur

#endif  // RECUR_WORKER_POOL_H_
