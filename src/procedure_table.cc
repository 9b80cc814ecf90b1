#include "procedure_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace recur {

static_assert(std::is_trivially_destructible_v<Procedure>);
static_assert(std::is_trivially_destructible_v<CallEdge>);

namespace {

constexpr size_t kInitialSlots = 1024;  // a power of two
constexpr size_t kMapFrom = 64 * 1024;  // smaller blocks come from the heap
constexpr size_t kHugeFrom = 4 * 1024 * 1024;  // smaller: no huge pages
constexpr size_t kFirstNameArena = 4 * 1024;
constexpr size_t kNameStretch = size_t{1} << 20;  // mapped ahead at a time
// Readable bytes after every name, for same_name.
constexpr size_t kNameSlack = 8;

}  // namespace

uint32_t hash_name(std::string_view name) {
  uint32_t h = 0;
  for (char c : name) {
    // Bytes 0x80..0xFF count as -128..-1.
    h = 2 * h + static_cast<uint32_t>(static_cast<signed char>(c));
  }
  return h % TABLE_SIZE;
}

// Small blocks come from the heap: a mapping of their own would cost more
// than it saves, and tests make many small tables.
PageBlock::PageBlock(size_t bytes) {
  if (bytes == 0) return;
  void* block = nullptr;
  if (bytes < kMapFrom) {
    block = std::calloc(bytes, 1);
    if (block == nullptr) throw std::bad_alloc();
  } else {
    block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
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
void PageBlock::populate(size_t offset, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (size_ < kMapFrom) return;
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t start = offset / page * page;
  const size_t end = std::min(offset + bytes, size_);
  if (start >= end) return;
  ::madvise(static_cast<char*>(data_) + start, end - start,
            MADV_POPULATE_WRITE);
#else
  (void)offset;
  (void)bytes;
#endif
}

// Best effort, and only for a block large enough to hold huge pages.
void PageBlock::prefer_huge_pages() {
#ifdef MADV_HUGEPAGE
  if (size_ < kHugeFrom) return;
  ::madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

// A mapped block grows by moving its pages, not its bytes.
void PageBlock::extend(size_t bytes) {
  if (bytes <= size_) return;
  if (size_ < kMapFrom) {
    PageBlock larger(bytes);
    if (size_ > 0) std::memcpy(larger.data(), data_, size_);
    *this = std::move(larger);
    return;
  }
  void* moved = ::mremap(data_, size_, bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) throw std::bad_alloc();
  data_ = moved;
  size_ = bytes;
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

ProcedureTable::ProcedureTable()
    : index_(kInitialSlots * sizeof(Slot)),
      slots_(static_cast<Slot*>(index_.data())),
      slot_mask_(kInitialSlots - 1),
      names_(kFirstNameArena) {
  for (ProcedureId& head : heads_) head = NO_PROCEDURE;
}

PageBlock ProcedureTable::release_index() {
  slots_ = nullptr;
  slot_mask_ = 0;
  return std::move(index_);
}

ProcedureId ProcedureTable::create_procedure(std::string_view name,
                                             uint32_t tag, size_t i) {
  // Ids are 32 bits, and the marking numbers one more than there are
  // procedures; running out of them is running out of memory.
  if (procedures_.size() >= NO_PROCEDURE - 1) throw std::bad_alloc();
  const auto id = static_cast<ProcedureId>(procedures_.size());
  const auto chain = static_cast<uint16_t>(hash_name(name));
  Procedure& created = procedures_.emplace_back(copy_name(name), chain);
  created.next = heads_[chain];
  heads_[chain] = id;

  slots_[i] = {tag, id, created.name};
  // Keep the load at most 3/4 so that probe runs stay short.
  if (procedures_.size() * 4 > (slot_mask_ + 1) * 3) grow_index();
  return id;
}

// Names follow one another, each at a whole unit. A place is four bytes, so
// the arena holds at most 2^32 units; a larger one is out of memory.
uint32_t ProcedureTable::copy_name(std::string_view name) {
  const size_t start = names_end_;
  const size_t end = start + (name.size() + NAME_UNIT) / NAME_UNIT * NAME_UNIT;
  if (end > (size_t{1} << 32) * NAME_UNIT) throw std::bad_alloc();
  if (end + kNameSlack > names_mapped_) map_names(end + kNameSlack);
  // The arena is zero-filled, so the NUL and the bytes after it are there.
  if (!name.empty()) {  // the empty name's data may be null
    std::memcpy(static_cast<char*>(names_.data()) + start, name.data(),
                name.size());
  }
  names_end_ = end;
  return static_cast<uint32_t>(start / NAME_UNIT);
}

// Makes the arena's first end bytes usable: doubles it as often as needed,
// then maps a stretch ahead.
void ProcedureTable::map_names(size_t end) {
  size_t size = names_.size();
  while (size < end) size *= 2;
  if (size > names_.size()) names_.extend(size);
  const size_t mapped =
      std::min(size, std::max(end, names_mapped_ + kNameStretch));
  names_.populate(names_mapped_, mapped - names_mapped_);
  names_mapped_ = mapped;
}

// Doubles the index in place. Rehashed in slot order, each entry either
// stays in the lower half or moves to its twin slot in the upper one, and a
// slot is freed only once every slot before it has been rehashed, so no
// probe run is ever broken. A run that wraps past the old end continues at
// slot 0: its entries there are taken out first and put back last, so that
// nothing is moved over a slot that is still to be rehashed.
void ProcedureTable::grow_index() {
  const size_t old_capacity = slot_mask_ + 1;
  size_t wrapped = 0;
  if (slots_[old_capacity - 1].name != NO_NAME) {
    while (slots_[wrapped].name != NO_NAME) ++wrapped;
  }
  std::vector<Slot> wrapped_slots(slots_, slots_ + wrapped);

  index_.extend(2 * old_capacity * sizeof(Slot));
  // Each new name is a random access into the index: fewer, larger pages
  // make its address translation cheaper.
  index_.prefer_huge_pages();
  index_.populate(old_capacity * sizeof(Slot), old_capacity * sizeof(Slot));
  slots_ = static_cast<Slot*>(index_.data());
  slot_mask_ = 2 * old_capacity - 1;

  for (size_t i = 0; i < wrapped; ++i) slots_[i] = Slot{};
  for (size_t i = wrapped; i < old_capacity; ++i) {
    if (slots_[i].name == NO_NAME) continue;
    const Slot slot = slots_[i];
    slots_[i] = Slot{};
    place(slot);
  }
  for (const Slot& slot : wrapped_slots) place(slot);
}

void ProcedureTable::place(const Slot& slot) {
  size_t i = slot.tag & slot_mask_;
  while (slots_[i].name != NO_NAME) i = (i + 1) & slot_mask_;
  slots_[i] = slot;
}

}  // namespace recur
