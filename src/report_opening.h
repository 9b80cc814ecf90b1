// Opening the report with the mode "w": created, or emptied if it is there.
//
// Emptying a large report left by an earlier run costs the kernel about a
// millisecond a megabyte (its pages and blocks are given back). When no one
// can tell when that happens, the open is made on a thread of its own while
// the calls are read: the input is a regular file (reading it early is
// seen by no one) and the report a regular file of EMPTY_IN_BACKGROUND_FROM
// bytes or more that is not the input itself (emptying it does not change
// what is read). Otherwise, or when no thread can be started, it is made at
// once. Either way it is the same call, made once, after the input's open.
//
// The thread owns the outcome until take() or failed() has joined it.
#ifndef RECUR_REPORT_OPENING_H_
#define RECUR_REPORT_OPENING_H_

#include <pthread.h>

#include <cstddef>

namespace recur {

constexpr size_t EMPTY_IN_BACKGROUND_FROM = size_t{1} << 20;

class ReportOpening {
 public:
  // Opens name in directory_fd; input_fd is the input's descriptor, or -1
  // when it did not open.
  ReportOpening(int directory_fd, const char* name, int input_fd);
  ~ReportOpening();  // waits for the open; closes a descriptor not taken
  ReportOpening(const ReportOpening&) = delete;
  ReportOpening& operator=(const ReportOpening&) = delete;

  // Waits for the open and hands its descriptor over: -1 when it failed.
  int take();
  // Waits for the open: whether it failed.
  bool failed();
  // Whether the open was left to a thread of its own.
  bool in_background() const { return in_background_; }
  // Whether the report was a regular file before the open, which empties it.
  bool emptied_a_file() const { return was_there_; }

 private:
  static void* open_in_background(void* opening);
  void open();
  void wait();

  int directory_fd_;
  const char* name_;
  int fd_ = -1;
  bool taken_ = false;
  bool was_there_ = false;
  bool in_background_ = false;
  bool joined_ = false;
  pthread_t thread_{};
};

}  // namespace recur

#endif  // RECUR_REPORT_OPENING_H_
