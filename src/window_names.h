// The names of a window's calls on their way to ids: each occurrence with
// its hash, grouped by the index shard it picks and, within a group, in
// input order, and the answer the look-up gives it (its shard and local
// number, and whether it was added). A scanning thread answers the names
// the index already holds (answer_known, reading the index only), so that
// the look-up, one thread to a shard, is left with the new names alone.
#ifndef RECUR_WINDOW_NAMES_H_
#define RECUR_WINDOW_NAMES_H_

#include <cstdint>
#include <vector>

#include "call_scanner.h"
#include "index_hash.h"
#include "procedure_table.h"

namespace recur {

// A name's answer from the look-up: its shard and local number, and whether
// the look-up added it. A local number is below LOCAL_LIMIT, so that no
// answer equals SAME_CALLER or CALLEE_BEFORE.
constexpr unsigned LOCAL_BITS = 31 - SHARD_BITS;
constexpr uint32_t LOCAL_MASK = (uint32_t{1} << LOCAL_BITS) - 1;
constexpr uint32_t LOCAL_LIMIT = LOCAL_MASK - 1;
constexpr uint32_t ADDED = uint32_t{1} << 31;
constexpr uint32_t SAME_CALLER = UINT32_MAX;        // as the call before
constexpr uint32_t CALLEE_BEFORE = UINT32_MAX - 1;  // the call before's callee

inline uint32_t answer(unsigned shard, uint32_t local, bool added) {
  return (added ? ADDED : 0) | shard << LOCAL_BITS | local;
}
inline unsigned shard_in(uint32_t answer) {
  return (answer & ~ADDED) >> LOCAL_BITS;
}
inline uint32_t local_in(uint32_t answer) { return answer & LOCAL_MASK; }

struct Occurrence {
  const char* name;
  uint32_t size;
  uint32_t index;  // 2 x the call's place in its list, + 1 for the caller
  uint64_t hash;
};

// The names of a list of calls, grouped by shard, each group in input order.
struct ShardedNames {
  std::vector<Occurrence> names;
  uint32_t start[SHARD_COUNT + 1] = {};
  std::vector<uint32_t> answers;  // by the look-up, one for each name
  // The names that the index did not hold before the window, by their
  // place in names: still to be found or added, grouped as names are.
  std::vector<uint32_t> open;
  uint32_t open_start[SHARD_COUNT + 1] = {};

  // The callers that are the call before's callee, by index.
  std::vector<uint32_t> callee_befores;

  // skip_repeats leaves out a caller that is the call before's caller
  // (grouped call graphs repeat it call after call) or its callee (as a
  // path through the program is written), noting the second kind.
  void build(const std::vector<NamedCall>& calls, const IndexHasher& hasher,
             bool skip_repeats, std::vector<Occurrence>& scratch);

  // Answers the names that the index already holds, reading it only: it
  // does not change while a window is scanned. Done by the thread that
  // scanned the names, while their bytes are in its cache, so that the
  // look-up, one thread to a shard, is left with the new names alone. Where
  // few names are known (a file of new names), it stops trying.
  void answer_known(const std::vector<NameShard>& shards);
};

}  // namespace recur

#endif  // RECUR_WINDOW_NAMES_H_
