// The hash that places names in the table's index: keyed per run, so that
// no file can be written whose names all collide (each lookup would then walk
// one long probe run, and the reading would take quadratic time).
//
// Every byte of a name counts. The key comes from the kernel's random bytes;
// tests may give their own, and a mask that keeps only some bits of every
// hash (0 makes every name collide with every other).
#ifndef RECUR_INDEX_HASH_H_
#define RECUR_INDEX_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace recur {

class IndexHasher {
 public:
  IndexHasher(uint64_t seed, uint64_t secret, uint64_t mask = ~uint64_t{0})
      : seed_(seed), secret_(secret | 1), mask_(mask) {}

  // A key of the kernel's random bytes (of the clock and the process where
  // the kernel gives none).
  static IndexHasher random();

  uint64_t operator()(std::string_view name) const {
    return hash(name.data(), name.size()) & mask_;
  }

 private:
  __extension__ using Wide = unsigned __int128;

  // Multiplies to 128 bits and folds the halves: the mixing step.
  static uint64_t fold(uint64_t a, uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }
  static uint64_t load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }
  static uint64_t load4(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
  }

  // Short names in two overlapping loads, longer ones 16 bytes a step and
  // the last 16 in two overlapping loads.
  uint64_t hash(const char* p, size_t size) const {
    uint64_t seed = seed_;
    uint64_t a = 0;
    uint64_t b = 0;
    if (size <= 16) {
      if (size >= 4) {
        const size_t step = (size >> 3) << 2;
        a = (load4(p) << 32) | load4(p + step);
        b = (load4(p + size - 4) << 32) | load4(p + size - 4 - step);
      } else if (size > 0) {
        a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
            (uint64_t{static_cast<unsigned char>(p[size >> 1])} << 8) |
            static_cast<unsigned char>(p[size - 1]);
      }
    } else {
      size_t left = size;
      while (left > 16) {
        seed = fold(load8(p) ^ secret_, load8(p + 8) ^ seed);
        p += 16;
        left -= 16;
      }
      a = load8(p + left - 16);
      b = load8(p + left - 8);
    }
    return fold(secret_ ^ size, fold(a ^ secret_, b ^ seed));
  }

  uint64_t seed_;
  uint64_t secret_;
  uint64_t mask_;
};

}  // namespace recur

#endif  // RECUR_INDEX_HASH_H_
