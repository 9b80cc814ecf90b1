/*
 * Makes a single openat call for the report, in the constructor or on a thread that the
 * constructor starts, and hands the descriptor to its taker. Which way is settled once, from what
 * the two files look like before the open. Outside the opening thread fd_ is read after wait(),
 * whose join makes that thread's write to it visible.
 */
#include "report_opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report_file.h"
#include "worker_pool.h"

namespace recur {

namespace {

// Whether the open may be made while the input is read, for a report that
// was there as a regular file: see the header.
bool may_open_in_background(const struct stat& report, int input_fd) {
  struct stat input;
  if (input_fd < 0 || ::fstat(input_fd, &input) != 0 || !S_ISREG(input.st_mode)) {
    return false;
  }
  const bool same_file =
      report.st_dev == input.st_dev && report.st_ino == input.st_ino;
  return !same_file &&
         static_cast<size_t>(report.st_size) >= EMPTY_IN_BACKGROUND_FROM;
}

}  // namespace

ReportOpening::ReportOpening(int directory_fd, const char* name, int input_fd)
    : directory_fd_(directory_fd), name_(name) {
  struct stat report;
  was_there_ = ::fstatat(directory_fd, name, &report, 0) == 0 &&
               S_ISREG(report.st_mode);
  // was_there_ is tested first because a failed fstatat leaves report unfilled.
  if (was_there_ && may_open_in_background(report, input_fd) &&
      start_thread(thread_, open_in_background, this)) {
    in_background_ = true;
    return;
  }
  open();
}

ReportOpening::~ReportOpening() {
  wait();
  if (!taken_ && fd_ >= 0) ::close(fd_);
}

void* ReportOpening::open_in_background(void* opening) {
  static_cast<ReportOpening*>(opening)->open();
  return nullptr;
}

void ReportOpening::open() {
  fd_ = ::openat(directory_fd_, name_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 REPORT_FILE_MODE);
}

void ReportOpening::wait() {
  // Joining a thread twice is undefined, so joined_ lets take(), failed() and the destructor all
  // come through here.
  if (!in_background_ || joined_) return;
  ::pthread_join(thread_, nullptr);
  joined_ = true;
}

int ReportOpening::take() {
  wait();
  taken_ = true;
  return fd_;
}

bool ReportOpening::failed() {
  wait();
  return fd_ < 0;
}

}  // namespace recur
