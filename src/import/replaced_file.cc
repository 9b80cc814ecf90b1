/*
 * Writes a file under a temporary name beside its final path, then renames it, so the path holds
 * either the old file or the whole new one. put_in_place needs an open that succeeded. The
 * destructor removes a file never put in place.
 */
#include "import/replaced_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace recur {

ReplacedFile::~ReplacedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ReplacedFile::open(const std::string& path) {
  path_ = path;
  std::vector<char> name(path.begin(), path.end());
  const std::string tail = ".XXXXXX";
  name.insert(name.end(), tail.begin(), tail.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  temporary_ = name.data();
  // mkostemp makes it 0600: the mode of a file the shell would create.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  if (::fchmod(fd_, 0666 & ~mask) != 0) return false;
  return true;
}

bool ReplacedFile::put_in_place() {
  const int fd = fd_;
  // Given up first, so the destructor cannot close it again.
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    // Kept because unlink may change errno, which callers report.
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace recur
