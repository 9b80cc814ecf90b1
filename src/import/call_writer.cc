/*
 * Gives each distinct caller and callee pair one line of output. Names become ids, two ids pack
 * into one 64-bit key, and add looks it up in a hash set, telling write whether the pair is new.
 * count fills the same set, so a later write of that pair adds no call line.
 */
#include "import/call_writer.h"

#include <algorithm>

#include "import/calls_out.h"
#include "import/import_error.h"

namespace recur {

namespace {

// Slots are picked by the low bits, where a product shows only its factors' low bits; the shifts
// fold the caller's half down into them.
uint64_t hash_of(uint64_t call) {
  call ^= call >> 31;
  call *= 0x9E3779B97F4A7C15ull;
  return call ^ (call >> 29);
}

}  // namespace

uint32_t CallWriter::id(std::string_view name) {
  const uint32_t id = names_.id(name);
  // Relies on new names being numbered from 0 without gaps, which keeps shown_ indexed by id.
  if (id == shown_.size()) shown_.push_back(CALLED);
  return id;
}

void CallWriter::grow_calls() {
  std::vector<uint64_t> slots(call_slots_.size() * 2, kNoCall);
  const size_t mask = slots.size() - 1;
  for (const uint64_t call : call_slots_) {
    if (call == kNoCall) continue;
    size_t i = hash_of(call) & mask;
    while (slots[i] != kNoCall) i = (i + 1) & mask;
    slots[i] = call;
  }
  call_slots_.swap(slots);
}

bool CallWriter::add(std::string_view caller, std::string_view callee) {
  if (!have_last_caller_ || caller != last_caller_) {
    last_caller_id_ = id(caller);
    last_caller_.assign(caller);
    have_last_caller_ = true;
  }
  const uint64_t call = uint64_t{last_caller_id_} << 32 | id(callee);
  const size_t mask = call_slots_.size() - 1;
  for (size_t i = hash_of(call) & mask;; i = (i + 1) & mask) {
    if (call_slots_[i] == call) return false;
    if (call_slots_[i] == kNoCall) {
      call_slots_[i] = call;
      // Kept at most half full, so a probe always meets a free slot: of 1024 slots, the 513th call
      // makes 2048.
      if (2 * ++call_count_ > call_slots_.size()) grow_calls();
      return true;
    }
  }
}

void CallWriter::write(std::string_view caller, std::string_view callee,
                       std::string_view site) {
  // recur can read no name without a byte of it (the empty name is one
  // that starts with a 0x00, which the calls do not hold).
  if (caller.empty() || callee.empty()) {
    throw ImportError(0, "a call of or to a procedure without a name");
  }
  if (add(caller, callee)) write_call(caller, callee, out_);
  if (sites_ != nullptr && !site.empty()) {
    write_name(caller, *sites_);
    sites_->put(' ');
    write_name(callee, *sites_);
    sites_->put(' ');
    write_name(site, *sites_);
    sites_->put('\n');
  }
}

void CallWriter::count(std::string_view caller, std::string_view callee) {
  add(caller, callee);
}

void CallWriter::function(std::string_view name, bool defined) {
  Shown& shown = shown_[id(name)];
  // The enum's order matters: max lets DEFINED survive a later UNDEFINED.
  shown = std::max(shown, defined ? DEFINED : UNDEFINED);
}

size_t CallWriter::undefined() const {
  return static_cast<size_t>(std::count(shown_.begin(), shown_.end(), UNDEFINED));
}

}  // namespace recur
