#include "page_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "worker_pool.h"

namespace recur {

namespace {

constexpr size_t kMapFrom = 64 * 1024;  // smaller blocks: the heap
constexpr size_t kHugePage = size_t{2} << 20;
// Stretches at least this long are populated by a pool's threads, a large
// page or more a task.
constexpr size_t kPopulateInParallelFrom = 4 * kHugePage;

// ThreadSanitizer does not follow mremap: what it knew of the old pages
// would stay with their addresses and meet the next block mapped there. So
// under it a mapped block grows by copy.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMoveByCopy = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMoveByCopy = true;
#else
constexpr bool kMoveByCopy = false;
#endif
#else
constexpr bool kMoveByCopy = false;
#endif

// Best effort: large pages for a large block, where the system gives them
// on request. A fault then maps 2 MiB, not 4 KiB: the big arrays of a run
// are filled by many threads at once, and faults are what they wait on.
void prefer_huge_pages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= kHugePage) ::madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

// Blocks from 8 MiB on are placed: each starts on a large-page edge, at the
// next of 32 places in 64 MiB, so that no two arrays made one after the
// other start alike in the address bits above a large page. Left to the
// kernel, the arrays that the marking reads at one index (ranks, call
// starts, records) often did, and its walk over the 10-million cycle took
// 0.31 s instead of 0.13 in a third of the runs on the development
// machine: the processor's caches of addresses then hold them in one set.
constexpr size_t kPlaceFrom = 4 * kHugePage;
constexpr size_t kPlaces = 32;
constexpr size_t kPlacingRoom = kPlaces * kHugePage;

size_t next_place() {
  static std::atomic<size_t> blocks{0};
  return blocks.fetch_add(1, std::memory_order_relaxed) % kPlaces;
}

void* map_anywhere(size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

// A mapping of bytes, placed if it is large and the room to place it can be
// had (under a limit on the address space it may not); nullptr if none.
void* map_block(size_t bytes) {
  if (bytes < kPlaceFrom || bytes > SIZE_MAX - kPlacingRoom) return map_anywhere(bytes);
  void* room = map_anywhere(bytes + kPlacingRoom);
  if (room == nullptr) return map_anywhere(bytes);
  const auto first = reinterpret_cast<uintptr_t>(room);
  const uintptr_t last = first + bytes + kPlacingRoom;
  uintptr_t start = (first + kHugePage - 1) / kHugePage * kHugePage;
  start += (next_place() + kPlaces - start / kHugePage % kPlaces) % kPlaces * kHugePage;
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t end = (start + bytes + page - 1) / page * page;
  if (start > first) ::munmap(room, start - first);
  if (last > end) ::munmap(reinterpret_cast<void*>(end), last - end);
  return reinterpret_cast<void*>(start);
}

}  // namespace

// Small blocks come from the heap: a mapping of their own would cost more
// than it saves, and tests make many small tables.
PageBlock::PageBlock(size_t bytes) {
  if (bytes == 0) return;
  void* block = nullptr;
  if (bytes < kMapFrom) {
    block = std::calloc(bytes, 1);
    if (block == nullptr) throw std::bad_alloc();
  } else {
    block = map_block(bytes);
    if (block == nullptr) throw std::bad_alloc();
    prefer_huge_pages(block, bytes);
  }
  data_ = block;
  size_ = bytes;
}

void PageBlock::release() {
  if (data_ == nullptr) return;
  if (size_ < kMapFrom) {
    std::free(data_);
  } else {
    ::munmap(data_, size_);
  }
}

// Best effort: where the kernel cannot, the pages fault in as touched.
void PageBlock::populate(size_t offset, size_t bytes, WorkerPool* pool) {
#ifdef MADV_POPULATE_WRITE
  if (size_ < kMapFrom) return;
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t start = offset / page * page;
  const size_t end = std::min(offset + bytes, size_);
  if (start >= end) return;
  char* const base = static_cast<char*>(data_);
  if (pool == nullptr || pool->size() < 2 || end - start < kPopulateInParallelFrom) {
    ::madvise(base + start, end - start, MADV_POPULATE_WRITE);
    return;
  }
  // Pieces on large-page edges, so that no two threads fault one page.
  const size_t pieces = std::min<size_t>((end - start) / kHugePage,
                                         4 * size_t{pool->size()});
  const auto first = reinterpret_cast<uintptr_t>(base + start);
  const auto last = reinterpret_cast<uintptr_t>(base + end);
  auto edge = [&](size_t i) {
    if (i == 0) return first;
    if (i == pieces) return last;
    return (first + (last - first) * i / pieces) / kHugePage * kHugePage;
  };
  pool->run(pieces, [&](size_t i) {
    if (edge(i + 1) > edge(i)) {
      ::madvise(reinterpret_cast<void*>(edge(i)), edge(i + 1) - edge(i),
                MADV_POPULATE_WRITE);
    }
  });
#else
  (void)offset;
  (void)bytes;
  (void)pool;
#endif
}

// A mapped block grows by moving its pages, not its bytes; a small one by
// copy.
void PageBlock::extend(size_t bytes) {
  if (bytes <= size_) return;
  if (size_ < kMapFrom || kMoveByCopy) {
    PageBlock larger(bytes);
    if (size_ > 0) std::memcpy(larger.data(), data_, size_);
    *this = std::move(larger);
    return;
  }
  // The pages move into a placed mapping of the new size, which they
  // replace.
  void* placed = map_block(bytes);
  if (placed == nullptr) throw std::bad_alloc();
  void* moved = ::mremap(data_, size_, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, placed);
  if (moved == MAP_FAILED) {
    ::munmap(placed, bytes);
    throw std::bad_alloc();
  }
  data_ = moved;
  size_ = bytes;
  prefer_huge_pages(moved, bytes);
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

PageBlock::~PageBlock() { release(); }

}  // namespace recur
