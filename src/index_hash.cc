#include "index_hash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace recur {

IndexHasher IndexHasher::random() {
  uint64_t key[2] = {0, 0};
  if (::getrandom(key, sizeof key, GRND_NONBLOCK) != sizeof key) {
    // No random bytes yet (early boot) or none at all: the clock and the
    // process still differ from run to run, if less so.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    key[0] ^= static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ULL ^
              static_cast<uint64_t>(now.tv_sec);
    key[1] ^= static_cast<uint64_t>(::getpid()) * 0xbf58476d1ce4e5b9ULL ^
              reinterpret_cast<uintptr_t>(&now);
  }
  return IndexHasher(key[0], key[1]);
}

}  // namespace recur
