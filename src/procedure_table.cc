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

uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

// The index's own hash: every byte counts, eight at a time. The chain index
// (hash_name) cannot serve here: it drops all but the last 32 bytes and
// crowds names into 1987 values.
uint32_t index_hash(std::string_view name) {
  const char* p = name.data();
  size_t left = name.size();
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ left;
  while (left >= 8) {
    h = (h ^ load_word(p)) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
    p += 8;
    left -= 8;
  }
  if (left > 0) {
    uint64_t tail = 0;
    std::memcpy(&tail, p, left);
    h = (h ^ tail) * 0x94d049bb133111ebULL;
  }
  return static_cast<uint32_t>(mix(h));
}

bool same_name(const char* stored, std::string_view name) {
  return std::memcmp(stored, name.data(), name.size()) == 0 &&
         stored[name.size()] == '\0';
}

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
  for (size_t i = 0; i < kInitialSlots; ++i) slots_[i] = {0, NO_PROCEDURE};
}

ProcedureId ProcedureTable::find_procedure(std::string_view name) {
  const uint32_t tag = index_hash(name);
  size_t i = tag & slot_mask_;
  for (;; i = (i + 1) & slot_mask_) {
    const Slot& slot = slots_[i];
    if (slot.id == NO_PROCEDURE) break;
    if (slot.tag == tag && same_name(procedures_[slot.id].name, name)) {
      return slot.id;
    }
  }

  // Ids are 32 bits; running out of them is running out of memory.
  if (procedures_.size() >= NO_PROCEDURE) throw std::bad_alloc();
  const auto id = static_cast<ProcedureId>(procedures_.size());
  Procedure& created = procedures_.emplace_back(copy_name(name));
  const uint32_t chain = hash_name(name);
  created.next = heads_[chain];
  heads_[chain] = id;

  slots_[i] = {tag, id};
  // Keep the load at most 3/4 so that probe runs stay short.
  if (procedures_.size() * 4 > (slot_mask_ + 1) * 3) grow_index();
  return id;
}

void ProcedureTable::add_call(ProcedureId caller, ProcedureId callee) {
  if (calls_.size() >= NO_CALL) throw std::bad_alloc();
  Procedure& from = procedures_[caller];
  const auto id = static_cast<CallId>(calls_.size());
  calls_.emplace_back(callee, from.calls);
  from.calls = id;
}

const char* ProcedureTable::copy_name(std::string_view name) {
  const size_t size = name.size() + 1;
  char* copy;
  if (size > kOwnBlockName) {
    name_blocks_.emplace_back(new char[size]);
    copy = name_blocks_.back().get();
  } else {
    if (size > name_room_) {
      name_blocks_.emplace_back(new char[kNameBlockSize]);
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
  for (size_t i = 0; i < capacity; ++i) grown[i] = {0, NO_PROCEDURE};
  const size_t mask = capacity - 1;
  for (size_t i = 0; i <= slot_mask_; ++i) {
    const Slot& slot = slots_[i];
    if (slot.id == NO_PROCEDURE) continue;
    size_t j = slot.tag & mask;
    while (grown[j].id != NO_PROCEDURE) j = (j + 1) & mask;
    grown[j] = slot;
  }
  slots_ = std::move(grown);
  slot_mask_ = mask;
}

}  // namespace recur
