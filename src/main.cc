// recur: finds the recursive procedures of a call graph. Arguments and the
// environment are ignored; see driver.h.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include "driver.h"

int main() {
  // A closed standard stream must not be taken by a file opened later: the
  // message meant for standard error would land in "recur.prc". Holding
  // 0 to 2 on /dev/null loses the message instead, as a closed stream would.
  int fd;
  while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= STDERR_FILENO) {
  }
  if (fd > STDERR_FILENO) ::close(fd);
  // Past a file size limit a write fails with EFBIG, and to a pipe whose
  // reader has gone with EPIPE, instead of ending the process: the run then
  // ends with its status, only the message being lost.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // One heap for all threads: each thread's own heap would reserve 64 MiB
  // of address space, which a limit on it (ulimit -v) does not have. The
  // threads allocate little once under way.
  ::mallopt(M_ARENA_MAX, 1);
  return recur::run(AT_FDCWD, STDERR_FILENO);
}
