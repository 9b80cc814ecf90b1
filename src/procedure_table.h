// The procedure table: one Procedure for each distinct name, numbered in
// the order the names were first met, and every call, laid out by caller.
//
// Invariants: a name occurs once; ids count up from 0 in creation order;
// nothing is ever removed, renamed or renumbered. The report's order is the
// table's chain order: ascending hash_name (the chain, one of TABLE_SIZE),
// and within a chain the newest first, that is by descending id.
//
// Lookups go through an index of SHARD_COUNT shards, each a hash table of
// its own with its own names, picked by the top bits of a per-run keyed
// hash: a shard is only ever touched by one thread at a time, so shards can
// be filled in parallel without locks (see table_builder.h). Calls are kept
// in input order while the table is built; finish() lays them out by
// caller, each caller's newest first, and ends the lookups.
#ifndef RECUR_PROCEDURE_TABLE_H_
#define RECUR_PROCEDURE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "index_hash.h"
#include "page_block.h"
#include "worker_pool.h"

namespace recur {

constexpr uint32_t TABLE_SIZE = 1987;

using ProcedureId = uint32_t;
constexpr ProcedureId NO_PROCEDURE = UINT32_MAX;

// The chain index of a name: h = 2h + c over its bytes taken as signed chars,
// modulo 2^32, then h mod TABLE_SIZE. Only the last 32 bytes decide it.
uint32_t hash_name(std::string_view name);

struct Procedure {
  uint32_t name;   // where its name lies in its shard's names (name())
  uint8_t shard;   // the shard that holds its name
  uint8_t flags;   // ON_PATH, RECURSIVE (see recursion.h)
  uint16_t chain;  // hash_name of the name, kept for the report
};

constexpr unsigned SHARD_BITS = 6;
constexpr unsigned SHARD_COUNT = 1u << SHARD_BITS;
inline unsigned shard_of(uint64_t hash) {
  return static_cast<unsigned>(hash >> (64 - SHARD_BITS));
}

// One shard of the index: the names whose hash picks it, each once, with a
// local number counting up in the order they were added. Names are copied
// into the shard's own memory and never move relative to its start; a
// name's place there is four bytes. Each shard has cache lines of its own,
// so that threads at work on neighbouring shards do not share lines.
class alignas(64) NameShard {
 public:
  static constexpr uint32_t NO_LOCAL = UINT32_MAX;

  NameShard();
  NameShard(NameShard&&) = default;
  NameShard& operator=(NameShard&&) = default;

  // The local number of this name; a new name is added, and added set. The
  // bytes of name must not be the shard's own. Throws std::bad_alloc.
  uint32_t find_or_add(std::string_view name, uint64_t hash, bool& added) {
    const size_t i = probe(name, hash);
    added = slots_[i].place == NO_NAME;
    return added ? add(name, hash, i) : slots_[i].local;
  }
  // The local number of this name, or NO_LOCAL.
  uint32_t find(std::string_view name, uint64_t hash) const {
    const size_t i = probe(name, hash);
    return slots_[i].place == NO_NAME ? NO_LOCAL : slots_[i].local;
  }

  // Starts fetching what a lookup of this hash will read: its slot and the
  // line after it, where a new name's probe often runs on to (the index
  // is up to three quarters full), and (once the slot is in) the name in it.
  void prefetch_slot(uint64_t hash) const {
    const size_t i = hash & slot_mask_;
    __builtin_prefetch(&slots_[i]);
    __builtin_prefetch(&slots_[(i + 64 / sizeof(Slot)) & slot_mask_]);
  }
  // The name that a lookup of this hash and size will compare: the one in
  // the first slot of the same tag, a few slots along at most. A name may
  // lie across two cache lines.
  void prefetch_name(uint64_t hash, size_t size) const {
    const auto tag = static_cast<uint32_t>(hash);
    size_t i = hash & slot_mask_;
    for (int probes = 0; probes < 4; ++probes, i = (i + 1) & slot_mask_) {
      const Slot& slot = slots_[i];
      if (slot.place == NO_NAME) return;
      if (slot.tag == tag) {
        __builtin_prefetch(name_at(slot.place));
        __builtin_prefetch(name_at(slot.place) + size);
        return;
      }
    }
  }

  size_t size() const { return count_; }
  // The name at a place, NUL-terminated; valid until the next name is added.
  const char* name_at(uint32_t place) const {
    return static_cast<const char*>(names_.data()) + place;
  }
  // The place of the name added last, which is size bytes long.
  uint32_t last_place(size_t size) const {
    return static_cast<uint32_t>(names_end_ - size - 1);
  }
  // visit(local, place, name) for every name, by local number: the names
  // lie one after another in the order they were added, so their places
  // need not be kept.
  template <typename Visit>
  void each_name(const Visit& visit) const {
    uint32_t place = FIRST_PLACE;
    for (uint32_t local = 0; local < count_; ++local) {
      const char* name = name_at(place);
      const size_t size = std::strlen(name);
      visit(local, place, std::string_view(name, size));
      place += static_cast<uint32_t>(size + 1);
    }
  }
  // Ends lookups and gives the index's memory back; the names stay.
  void release_index();

 private:
  // The first bytes of the names never hold a name, so that NO_NAME can
  // mark an empty slot.
  static constexpr uint32_t NO_NAME = 0;
  static constexpr uint32_t FIRST_PLACE = 1;

  // A slot is empty while its place is NO_NAME; an index starts as zeros.
  struct Slot {
    uint32_t tag;    // the low bits of the name's hash
    uint32_t local;  // its local number
    uint32_t place;  // where its name lies, saving a visit to places_
  };

  // The slot that holds this name, or the empty slot where it would go.
  size_t probe(std::string_view name, uint64_t hash) const {
    for (size_t i = hash & slot_mask_;; i = (i + 1) & slot_mask_) {
      const Slot& slot = slots_[i];
      // A slot is filled only when it holds a name: a tag may be any value.
      if (slot.place == NO_NAME ||
          (slot.tag == static_cast<uint32_t>(hash) &&
           same_name(name_at(slot.place), name))) {
        return i;
      }
    }
  }
  static bool same_name(const char* stored, std::string_view name);
  uint32_t add(std::string_view name, uint64_t hash, size_t free_slot);
  uint32_t copy_name(std::string_view name);
  void grow_names(size_t end);
  void grow_index();
  void put(const Slot& slot);

  // No memory is taken until the first name: a table has many shards, and
  // tests make many small tables. Until then slots_ is one empty slot.
  static const Slot kNoSlots;

  PageBlock index_;  // open addressing, linear probing, power-of-two size
  Slot* slots_;
  size_t slot_mask_ = 0;
  PageBlock names_;  // doubled when full
  size_t names_end_;
  uint32_t count_ = 0;  // names added
};

// Below this many procedures a graph is marked on one thread (recursion.h):
// threads would cost more than they save. Tests ask for less.
constexpr size_t MARK_IN_PARALLEL_FROM = size_t{1} << 19;

class ProcedureTable {
 public:
  explicit ProcedureTable(IndexHasher hasher = IndexHasher::random());
  ProcedureTable(const ProcedureTable&) = delete;
  ProcedureTable& operator=(const ProcedureTable&) = delete;

  const IndexHasher& hasher() const { return hasher_; }

  // Gives the Procedure of this name, creating it as the next id when the
  // name is new. The name is copied; the caller may reuse its bytes. Names
  // hold no NUL. Throws std::bad_alloc when memory runs out.
  ProcedureId find_procedure(std::string_view name) {
    return find_procedure(name, hasher_(name));
  }
  ProcedureId find_procedure(std::string_view name, uint64_t hash);

  // The Procedure of this name, or NO_PROCEDURE; creates nothing. Needs
  // the lookups (finish(true) keeps them).
  ProcedureId lookup(std::string_view name) const;

  // Adds a call, after every call added before it.
  void add_call(ProcedureId caller, ProcedureId callee);

  // Lays the calls out by caller and ends the building; lookups end too,
  // and their memory is given back, unless keep_lookups. With a pool, on
  // its threads, and from order_callers_from procedures on, the callers are
  // put bottom up (take_callers_bottom_up).
  void finish(bool keep_lookups = false, WorkerPool* pool = nullptr,
              size_t order_callers_from = MARK_IN_PARALLEL_FROM);

  // Calls of one caller in a row are kept as one run, of at most this many.
  static constexpr uint32_t MAX_RUN = 255;

  size_t procedure_count() const { return procedures_.size(); }
  size_t call_count() const { return call_count_; }
  Procedure& procedure(ProcedureId id) { return procedures_[id]; }
  const Procedure& procedure(ProcedureId id) const { return procedures_[id]; }
  // The procedure's name, NUL-terminated; valid while the table is.
  const char* name(ProcedureId id) const {
    const Procedure& p = procedures_[id];
    return shards_[p.shard].name_at(p.name);
  }
  // The callees of a procedure's calls, the call read last first, a call
  // read twice twice. After finish().
  std::span<const ProcedureId> calls(ProcedureId id) const {
    return {callees_by_caller_.data() + call_start_[id],
            callees_by_caller_.data() + call_start_[id + 1]};
  }
  // Where each procedure's calls start, and one more: the layout calls()
  // reads, for walks that keep a position in it. After finish().
  const ProcedureId* call_starts() const { return call_start_.data(); }
  const ProcedureId* callees_by_caller() const {
    return callees_by_caller_.data();
  }
  // Each procedure that calls, once, in an order that puts most callees
  // before their callers, as the input does read from one end or the
  // other (whichever a sample of the calls agrees with more). Laid out by
  // finish() for the marking on many threads, which takes it; empty when
  // finish() was not asked for it.
  PageArray<ProcedureId> take_callers_bottom_up() {
    PageArray<ProcedureId> taken;
    std::swap(taken, callers_bottom_up_);
    return taken;
  }

 private:
  friend class TableBuilder;

  // Numbers the procedure of the name just added to a shard; ids are 32
  // bits, and the marking numbers one more than there are procedures.
  ProcedureId add_procedure(unsigned shard, std::string_view name);
  void release_index();
  void lay_out_calls(WorkerPool* pool, bool order_callers);
  void add_up_call_starts(WorkerPool* pool);
  void place_runs(WorkerPool* pool);
  void order_callers(const std::vector<uint32_t>& task_first,
                     PageArray<uint32_t>& marks, WorkerPool& pool);

  IndexHasher hasher_;
  std::vector<NameShard> shards_;
  std::vector<PageArray<ProcedureId>> global_ids_;  // per shard, by local
  PageArray<Procedure> procedures_;

  // The calls in input order while building: each callee, and for each run
  // of calls with one caller, its caller and its length.
  PageArray<ProcedureId> callees_;
  PageArray<ProcedureId> run_callers_;
  PageArray<uint8_t> run_lengths_;
  ProcedureId last_caller_ = NO_PROCEDURE;
  size_t call_count_ = 0;

  // After finish: call_start_[p] .. call_start_[p + 1] in callees_by_caller_.
  PageArray<ProcedureId> call_start_;
  PageArray<ProcedureId> callees_by_caller_;
  PageArray<ProcedureId> callers_bottom_up_;
};

// Up to eight bytes at p as one word; the rest of the word is zero.
inline uint64_t load_bytes(const char* p, size_t size) {
  uint64_t word = 0;
  std::memcpy(&word, p, size);
  return word;
}

// Whether size bytes at a and at b are the same. Compares eight bytes at a
// time in ascending order and stops at the first difference, the last eight
// in one overlapping load.
inline bool same_bytes(const char* a, const char* b, size_t size) {
  auto load = [](const char* p) { return load_bytes(p, 8); };
  if (size < 8) {
    for (size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  for (size_t at = 0; at + 8 < size; at += 8) {
    if (load(a + at) != load(b + at)) return false;
  }
  return load(a + size - 8) == load(b + size - 8);
}

// Whether the stored NUL-terminated name equals name. A stored name shorter
// than name differs at its NUL, and same_bytes stops within seven bytes of
// it: every stored name has that many readable bytes after it (copy_name).
inline bool NameShard::same_name(const char* stored, std::string_view name) {
  return same_bytes(stored, name.data(), name.size()) &&
         stored[name.size()] == '\0';
}

}  // namespace recur

#endif  // RECUR_PROCEDURE_TABLE_H_
