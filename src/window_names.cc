/*
 * Groups the names of a chunk's calls by shard, then answers those the shards already hold. build
 * must run before answer_known, which walks the groups and lists in open the positions still
 * unanswered. TableBuilder::look_up later takes each shard's part of that list and fills in the
 * remaining answers.
 */
#include "window_names.h"

#include <algorithm>

namespace recur {

void ShardedNames::build(const std::vector<NamedCall>& calls,
                         const IndexHasher& hasher, bool skip_repeats,
                         std::vector<Occurrence>& scratch) {
  scratch.clear();
  callee_befores.clear();
  uint32_t count[SHARD_COUNT] = {};
  auto same = [](const NameRef& a, const NameRef& b) {
    return a.size == b.size && same_bytes(a.data, b.data, a.size);
  };
  for (size_t j = 0; j < calls.size(); ++j) {
    const NamedCall& call = calls[j];
    // Call j has its callee at 2j and its caller at 2j + 1, the places TableBuilder::number puts
    // the answers back into.
    const auto index = static_cast<uint32_t>(2 * j);
    const uint64_t callee_hash = hasher(call.callee.view());
    scratch.push_back({call.callee.data, call.callee.size, index, callee_hash});
    ++count[shard_of(callee_hash)];
    if (skip_repeats && j > 0) {
      // No occurrence is recorded, so this place keeps the SAME_CALLER that number fills in
      // beforehand.
      if (same(call.caller, calls[j - 1].caller)) continue;
      if (same(call.caller, calls[j - 1].callee)) {
        // For call 3 the caller's place is 7, and number copies the answer from 7 - 3 = 4, the
        // callee of call 2.
        callee_befores.push_back(index + 1);
        continue;
      }
    }
    const uint64_t caller_hash = hasher(call.caller.view());
    scratch.push_back({call.caller.data, call.caller.size, index + 1, caller_hash});
    ++count[shard_of(caller_hash)];
  }
  start[0] = 0;
  for (unsigned s = 0; s < SHARD_COUNT; ++s) start[s + 1] = start[s] + count[s];
  names.resize(scratch.size());
  uint32_t at[SHARD_COUNT];
  std::copy(start, start + SHARD_COUNT, at);
  // A stable counting sort: counts 2, 0, 3 give starts 0, 2, 2, 5, and names of one shard stay in
  // input order, which the numbering of new names relies on.
  for (const Occurrence& o : scratch) names[at[shard_of(o.hash)]++] = o;
  answers.resize(names.size());
}

void ShardedNames::answer_known(const std::vector<NameShard>& shards) {
  open.clear();
  // Each find waits on memory: fetch the slot some names ahead and the
  // name in it a few names later, across the shards' groups.
  constexpr uint32_t kSlotAhead = 16;
  constexpr uint32_t kNameAhead = 8;
  constexpr uint32_t kTrial = 256;
  const auto count = static_cast<uint32_t>(names.size());
  uint32_t known = 0;
  bool trying = true;
  uint32_t k = 0;
  for (unsigned s = 0; s < SHARD_COUNT; ++s) {
    open_start[s] = static_cast<uint32_t>(open.size());
    const NameShard& shard = shards[s];
    for (; k < start[s + 1]; ++k) {
      // With fewer than 64 of the first 256 names known, the rest go to open unsearched. That
      // changes no result, since look_up finds or adds each open name.
      if (k == kTrial && known < kTrial / 4) trying = false;
      if (!trying) {
        open.push_back(k);
        continue;
      }
      if (k + kSlotAhead < count) {
        const Occurrence& ahead = names[k + kSlotAhead];
        shards[shard_of(ahead.hash)].prefetch_slot(ahead.hash);
      }
      if (k + kNameAhead < count) {
        const Occurrence& ahead = names[k + kNameAhead];
        shards[shard_of(ahead.hash)].prefetch_name(ahead.hash, ahead.size);
      }
      const Occurrence& o = names[k];
      const uint32_t local = shard.find({o.name, o.size}, o.hash);
      if (local == NameShard::NO_LOCAL) {
        open.push_back(k);
      } else {
        answers[k] = answer(s, local, false);
        ++known;
      }
    }
  }
  // Closes the last shard's range: shard s owns open[open_start[s]] up to open[open_start[s + 1]].
  open_start[SHARD_COUNT] = static_cast<uint32_t>(open.size());
}

}  // namespace recur
