#include "page_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace recur {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr uintptr_t kLargePage = 2 * kMiB;

uintptr_t address(const PageBlock& block) {
  return reinterpret_cast<uintptr_t>(block.data());
}

bool all_zero(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Arrays read side by side must not start alike above a large page: blocks
// made one after another start on large-page edges, each at a place of its
// own in 64 MiB.
TEST(PageBlock, LargeBlocksMadeInTurnStartAtPlacesOfTheirOwn) {
  std::vector<PageBlock> blocks;
  std::set<uintptr_t> places;
  for (int i = 0; i < 8; ++i) {
    blocks.emplace_back(8 * kMiB + 4096 * static_cast<size_t>(i));
    const uintptr_t at = address(blocks.back());
    EXPECT_EQ(at % kLargePage, 0u);
    places.insert(at / kLargePage % 32);
  }
  EXPECT_EQ(places.size(), blocks.size());
}

// Growing moves the pages into a placed mapping: the bytes stay, the new
// ones are zero, whatever size the block starts from.
TEST(PageBlock, GrowingKeepsTheBytesAndAddsZeroes) {
  for (const size_t from : {size_t{4096}, 64 * size_t{1024}, 3 * kMiB, 8 * kMiB}) {
    SCOPED_TRACE(from);
    PageBlock block(from);
    ASSERT_TRUE(all_zero(static_cast<const char*>(block.data()), from));
    std::memset(block.data(), 0x5a, from);
    block.extend(40 * kMiB);
    ASSERT_EQ(block.size(), 40 * kMiB);
    const char* bytes = static_cast<const char*>(block.data());
    EXPECT_EQ(std::memcmp(bytes, std::vector<char>(from, 0x5a).data(), from), 0);
    EXPECT_TRUE(all_zero(bytes + from, block.size() - from));
    EXPECT_EQ(address(block) % kLargePage, 0u);
  }
}

}  // namespace
}  // namespace recur
