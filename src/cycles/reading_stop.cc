#include "cycles/reading_stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "byte_classes.h"
#include "call_graph_file.h"

namespace recur {

namespace {

int open_regular_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Where the call cut short starts: the offset of the bytes read before it.
bool offset_of_call_cut_short(const char* path, size_t& offset) {
  const int fd = open_regular_file(path);
  if (fd < 0) return false;
  BlockInput blocks(fd);
  InputStream input(blocks);
  NameBuffer caller;
  NameBuffer callee;
  for (;;) {
    offset = input.offset();
    const int result = read_call(input, caller, callee);
    if (result == WHOLE_CALL) continue;
    return result == CALL_CUT_SHORT && !input.read_failed();
  }
}

}  // namespace

size_t line_of_call_cut_short(const char* path) {
  size_t offset = 0;
  if (!offset_of_call_cut_short(path, offset)) return 0;
  const int fd = open_regular_file(path);
  if (fd < 0) return 0;
  // The lines before the offset, and then those of the separators that
  // lead to the call's first byte.
  size_t line = 1;
  size_t at = 0;
  unsigned char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i, ++at) {
      if (at >= offset && !SEPARATOR[block[i]]) {
        ::close(fd);
        return line;
      }
      line += block[i] == '\n';
    }
  }
  ::close(fd);
  return line;
}

}  // namespace recur
