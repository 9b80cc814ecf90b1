#include "procedure_table.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace recur {

static_assert(std::is_trivially_destructible_v<Procedure>);
static_assert(std::is_trivially_destructible_v<CallEdge>);

namespace {

constexpr size_t kInitialSlots = 1024;  // a power of two
constexpr size_t kNameBlockSize = 16 * 1024;
constexpr size_t kOwnBlockName = kNameBlockSize / 4;  // longer: own block
constexpr size_t kNameSlack = 8;  // readable bytes after every name, for same_name

}  // namespace

uint32_t hash_name(std::string_view name) {
  uint32_t h = 0;
  for (char c : name) {
    // Bytes 0x80..0xFF count as -128..-1.
    h = 2 * h + static_cast<uint32_t>(static_cast<signed char>(c));
  }
  return h % TABLE_SIZE;
}

ProcedureTable::ProcedureTable()
    : slots_(new Slot[kInitialSlots]), slot_mask_(kInitialSlots - 1) {
  for (ProcedureId& head : heads_) head = NO_PROCEDURE;
  for (size_t i = 0; i < kInitialSlots; ++i) slots_[i] = Slot{};
}

ProcedureId ProcedureTable::create_procedure(std::string_view name,
                                             uint32_t tag, size_t i) {
  // Ids are 32 bits; running out of them is running out of memory.
  if (procedures_.size() >= NO_PROCEDURE) throw std::bad_alloc();
  const auto id = static_cast<ProcedureId>(procedures_.size());
  Procedure& created = procedures_.emplace_back(copy_name(name));
  const uint32_t chain = hash_name(name);
  created.next = heads_[chain];
  heads_[chain] = id;

  slots_[i] = {tag, id, created.name};
  // Keep the load at most 3/4 so that probe runs stay short.
  if (procedures_.size() * 4 > (slot_mask_ + 1) * 3) grow_index();
  return id;
}

const char* ProcedureTable::copy_name(std::string_view name) {
  const size_t size = name.size() + 1;
  char* copy;
  // Blocks are zeroed, so that the bytes after a name are defined.
  if (size > kOwnBlockName) {
    name_blocks_.emplace_back(new char[size + kNameSlack]());
    copy = name_blocks_.back().get();
  } else {
    if (size + kNameSlack > name_room_) {
      name_blocks_.emplace_back(new char[kNameBlockSize]());
      name_cursor_ = name_blocks_.back().get();
      name_room_ = kNameBlockSize;
    }
    copy = name_cursor_;
    name_cursor_ += size;
    name_room_ -= size;
  }
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  return copy;
}

void ProcedureTable::grow_index() {
  const size_t capacity = (slot_mask_ + 1) * 2;
  std::unique_ptr<Slot[]> grown(new Slot[capacity]);
  for (size_t i = 0; i < capacity; ++i) grown[i] = Slot{};
  const size_t mask = capacity - 1;
  for (size_t i = 0; i <= slot_mask_; ++i) {
    const Slot& slot = slots_[i];
    if (slot.name == nullptr) continue;
    size_t j = slot.tag & mask;
    while (grown[j].name != nullptr) j = (j + 1) & mask;
    grown[j] = slot;
  }
  slots_ = std::move(grown);
  slot_mask_ = mask;
}

}  // namespace recur
