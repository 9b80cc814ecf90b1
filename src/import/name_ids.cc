/*
 * Finds or assigns a name's number by linear probing over a table whose size is a power of two. A
 * slot holds the hash's upper 32 bits beside id + 1, so most unequal names are passed over without
 * touching their text. id() doubles the table once it is over half full, which leaves the empty
 * slot that ends each unsuccessful probe.
 */
#include "import/name_ids.h"

#include <functional>

namespace recur {

namespace {

constexpr uint64_t kTagBits = ~uint64_t{0xFFFFFFFF};

uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>()(name); }

}  // namespace

uint32_t NameIds::find(std::string_view wanted) const {
  const uint64_t hash = hash_of(wanted);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return NONE;
    const auto found = static_cast<uint32_t>(slot) - 1;
    if ((slot & kTagBits) == (hash & kTagBits) && name(found) == wanted) return found;
  }
}

uint32_t NameIds::id(std::string_view wanted) {
  const uint64_t hash = hash_of(wanted);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) {
      const auto id = static_cast<uint32_t>(size());
      slots_[i] = (hash & kTagBits) | (id + 1);
      names_.append(wanted);
      starts_.push_back(names_.size());
      // The 513th name makes 1026 > 1024, and the table grows to 2048 slots.
      if (2 * size() > slots_.size()) grow();
      return id;
    }
    const auto found = static_cast<uint32_t>(slot) - 1;
    if ((slot & kTagBits) == (hash & kTagBits) && name(found) == wanted) return found;
  }
}

void NameIds::grow() {
  std::vector<uint64_t> slots(slots_.size() * 2);
  const size_t mask = slots.size() - 1;
  for (uint32_t id = 0; id < size(); ++id) {
    // Hashed again, because a slot keeps only the upper half and the position comes from the low
    // bits. The names are distinct, so any empty slot will do without comparing.
    const uint64_t hash = hash_of(name(id));
    size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = (hash & kTagBits) | (id + 1);
  }
  slots_.swap(slots);
}

}  // namespace recur
