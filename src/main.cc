// recur: finds the recursive procedures of a call graph. Arguments and the
// environment are ignored; see driver.h.
#include <fcntl.h>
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
  // Past a file size limit a write fails with EFBIG instead of ending the
  // process, so that the run can say so and end with status 1.
  ::signal(SIGXFSZ, SIG_IGN);
  return recur::run(AT_FDCWD, STDERR_FILENO);
}
