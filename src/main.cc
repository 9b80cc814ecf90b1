// recur: finds the recursive procedures of a call graph. Arguments and the
// environment are ignored; see driver.h.
#include <fcntl.h>
#include <unistd.h>

#include "driver.h"

int main() {
  recur::prepare_process();
  return recur::run(AT_FDCWD, STDERR_FILENO);
}
