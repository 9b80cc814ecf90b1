/*
 * Runs one thread that asks the kernel to start sending the part of the file that has grown since
 * its last request. written() moves end_ forward and wakes it; the destructor sets stopping_ and
 * joins it.
 */
#include "report_writeback.h"

#include <fcntl.h>
#include <sys/types.h>

#include "worker_pool.h"

namespace recur {

ReportWriteback::ReportWriteback(int fd) : fd_(fd) {
  started_ = start_thread(thread_, serve, this);
}

ReportWriteback::~ReportWriteback() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  ::pthread_join(thread_, nullptr);
}

void ReportWriteback::written(size_t end) {
  // Ends of 8, 12 and 17 MiB pass on 8 and 17: 12 is short of 8 + 8.
  if (!started_ || end < told_ + WRITE_BACK_STEP) return;
  told_ = end;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = end;
  }
  wake_.notify_one();
}

void* ReportWriteback::serve(void* writeback) {
  static_cast<ReportWriteback*>(writeback)->send_while_written();
  return nullptr;
}

// What is left when the writer is done is sent by the close.
void ReportWriteback::send_while_written() {
  size_t sent = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || end_ > sent; });
    if (stopping_) return;
    const size_t end = end_;
    // Unlocked during the request, so that written() need not wait for it.
    lock.unlock();
    ::sync_file_range(fd_, static_cast<off_t>(sent), static_cast<off_t>(end - sent),
                      SYNC_FILE_RANGE_WRITE);
    sent = end;
    lock.lock();
  }
}

}  // namespace recur
