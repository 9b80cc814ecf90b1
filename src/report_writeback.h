// Sends the blocks of a long report to the disk behind its writer, on a
// thread of its own.
//
// A file emptied at its open has what was written to it since sent to the
// disk when it is closed (ext4 does so, lest a crash leave it empty):
// for a report of 100 MB that took the last 0.1 to 0.2 s of a run, on the
// one thread still at work. Asked for while the blocks are written, the same
// work is done beside the writing; a report whose room was reserved
// (ReportStream::reserve) has nothing left to send and needs none of it.
// These are requests to the kernel only: the file's bytes are the same,
// and a request that fails changes nothing.
//
// The writer says how far the file is written, once every WRITE_BACK_STEP
// bytes or more; the thread takes what has come since, under the mutex.
#ifndef RECUR_REPORT_WRITEBACK_H_
#define RECUR_REPORT_WRITEBACK_H_

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace recur {

constexpr size_t WRITE_BACK_STEP = size_t{8} << 20;

class ReportWriteback {
 public:
  // Starts the thread for the file fd; without one, nothing is asked for.
  explicit ReportWriteback(int fd);
  // Waits for the request under way; what is left goes out at the close.
  ~ReportWriteback();
  ReportWriteback(const ReportWriteback&) = delete;
  ReportWriteback& operator=(const ReportWriteback&) = delete;

  // The file now holds end bytes. From one writer at a time.
  void written(size_t end);

 private:
  static void* serve(void* writeback);
  void send_while_written();

  const int fd_;
  bool started_ = false;
  pthread_t thread_{};
  size_t told_ = 0;  // the writer's: the end it last passed on

  std::mutex mutex_;
  std::condition_variable wake_;
  size_t end_ = 0;         // under mutex_
  bool stopping_ = false;  // under mutex_
};

}  // namespace recur

#endif  // RECUR_REPORT_WRITEBACK_H_
