// The byte classes of "call.grp": exactly tab, LF, VT, FF, CR and space
// separate names; every other byte is a name byte, and a name as the table
// holds it ends before its first 0x00. Shared by every scan of the input.
#ifndef RECUR_BYTE_CLASSES_H_
#define RECUR_BYTE_CLASSES_H_

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace recur {

using ByteClass = std::array<bool, 256>;

constexpr ByteClass make_separators() {
  ByteClass separator{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    separator[static_cast<unsigned char>(c)] = true;
  }
  return separator;
}
inline constexpr ByteClass SEPARATOR = make_separators();

// The separators, which end a name, and 0x00, which ends what the table
// keeps of it.
constexpr ByteClass make_name_ends() {
  ByteClass end = make_separators();
  end[0] = true;
  return end;
}
inline constexpr ByteClass NAME_END = make_name_ends();

// The first byte in [p, end) of the class, or end. Every byte of both
// classes is at most 0x20, so 16 bytes at a time are tested for that alone;
// the rare other bytes up to 0x20 (control bytes in a name) are looked up
// and passed over. May read up to 15 bytes past end.
template <const ByteClass& in_class>
const unsigned char* find_first(const unsigned char* p,
                                const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  for (; p < end; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(low));
    while (mask != 0) {
      const unsigned char* hit = p + __builtin_ctz(mask);
      if (hit >= end) return end;
      if (in_class[*hit]) return hit;
      mask &= mask - 1;
    }
  }
  return end;
#else
  while (p != end && !in_class[*p]) ++p;
  return p;
#endif
}

}  // namespace recur

#endif  // RECUR_BYTE_CLASSES_H_
