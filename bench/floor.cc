// The floor: reads "call.grp" in the tool's blocks and splits it into names
// at the same separators, with no table, no marking and no report. What it
// costs is what any reader of the format must pay.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

constexpr size_t kBlockSize = 4096;  // the tool's input block

constexpr std::array<bool, 256> make_separators() {
  std::array<bool, 256> separator{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    separator[static_cast<unsigned char>(c)] = true;
  }
  return separator;
}
constexpr std::array<bool, 256> SEPARATOR = make_separators();

}  // namespace

int main() {
  const int fd = ::open("call.grp", O_RDONLY);
  if (fd < 0) return 1;
  unsigned char block[kBlockSize];
  uint64_t names = 0;
  uint64_t name_bytes = 0;
  uint64_t checksum = 0;
  bool in_name = false;
  ssize_t got;
  while ((got = ::read(fd, block, kBlockSize)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      const unsigned char c = block[i];
      if (SEPARATOR[c]) {
        in_name = false;
      } else {
        if (!in_name) ++names;
        in_name = true;
        ++name_bytes;
        checksum = checksum * 31 + c;
      }
    }
  }
  ::close(fd);
  std::printf("%llu names, %llu name bytes, checksum %llx\n",
              static_cast<unsigned long long>(names),
              static_cast<unsigned long long>(name_bytes),
              static_cast<unsigned long long>(checksum));
  return 0;
}
