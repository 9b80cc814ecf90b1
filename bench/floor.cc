// The floor: the fastest plain split of "call.grp" into names, with nothing
// else per byte: 64 KiB reads, a 256-entry table of separators and a count
// of names. No table of procedures, no marking, no report: what it costs is
// what any reader of the format must pay, on one thread.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

constexpr size_t kBlockSize = 64 * 1024;

constexpr std::array<uint8_t, 256> make_separators() {
  std::array<uint8_t, 256> separator{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    separator[static_cast<unsigned char>(c)] = 1;
  }
  return separator;
}
constexpr std::array<uint8_t, 256> SEPARATOR = make_separators();

}  // namespace

int main() {
  const int fd = ::open("call.grp", O_RDONLY);
  if (fd < 0) return 1;
  static unsigned char block[kBlockSize];
  uint64_t names = 0;
  uint8_t after_separator = 1;
  ssize_t got;
  while ((got = ::read(fd, block, kBlockSize)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      const uint8_t separator = SEPARATOR[block[i]];
      names += after_separator & (separator ^ 1);  // a name starts here
      after_separator = separator;
    }
  }
  ::close(fd);
  std::printf("%llu names\n", static_cast<unsigned long long>(names));
  return 0;
}
