// The procedure table: one Procedure for each distinct name, in TABLE_SIZE
// chains selected by hash_name, plus the CallEdge records of every call.
//
// Invariants: a name occurs once; a new Procedure goes to the head of its
// chain and a new CallEdge to the head of its caller's list; nothing is ever
// removed or moved. Walking the chains in ascending index, each from its head,
// is the order of the report. Lookups are answered by a hash index beside the
// chains that finds the same record the chain walk would, in O(1) expected.
//
// Records are numbered in creation order (ProcedureId, CallId) and live in
// chunked arrays that never move them. Names live one after another in an
// arena that moves as it grows, so records and index hold a name as its
// place there, in four bytes, and a pointer to it holds only until the next
// name is made. No record or name is freed before the table is; the index
// may be handed over once the lookups are done (release_index).
#ifndef RECUR_PROCEDURE_TABLE_H_
#define RECUR_PROCEDURE_TABLE_H_

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace recur {

constexpr uint32_t TABLE_SIZE = 1987;

using ProcedureId = uint32_t;
using CallId = uint32_t;
constexpr ProcedureId NO_PROCEDURE = UINT32_MAX;  // end of a chain
constexpr CallId NO_CALL = UINT32_MAX;            // end of a list of calls

struct Procedure {
  Procedure(uint32_t copied_name, uint16_t chain_index)
      : name(copied_name),
        next(NO_PROCEDURE),
        calls(NO_CALL),
        flags(0),
        chain(chain_index) {}

  uint32_t name;     // where the table's own NUL-terminated copy lies: name()
  ProcedureId next;  // next Procedure of the same chain
  CallId calls;      // newest call first
  uint16_t flags;    // ON_PATH, RECURSIVE (see recursion.h)
  uint16_t chain;    // hash_name of the name, kept for the report
};

struct CallEdge {
  CallEdge(ProcedureId callee_id, CallId next_call)
      : next(next_call), callee(callee_id) {}

  CallId next;  // next call of the same caller
  ProcedureId callee;
};

// The chain index of a name: h = 2h + c over its bytes taken as signed chars,
// modulo 2^32, then h mod TABLE_SIZE. Only the last 32 bytes decide it.
uint32_t hash_name(std::string_view name);

// Zero-filled memory for one array. A large block is mapped from the kernel,
// its pages as they are first touched or ahead of use by populate: mapping
// many pages in one call costs a third less than a fault on each. A small
// block comes from the heap, where populate does nothing.
class PageBlock {
 public:
  PageBlock() = default;
  explicit PageBlock(size_t bytes);  // throws std::bad_alloc
  PageBlock(PageBlock&& other) noexcept
      : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  PageBlock& operator=(PageBlock&& other) noexcept;
  ~PageBlock();

  void* data() const { return data_; }
  size_t size() const { return size_; }

  // Maps the pages of these bytes now, where the kernel can.
  void populate(size_t offset, size_t bytes);

  // Asks for huge pages for the pages not yet mapped, where the kernel has
  // them: fewer address translations for random access, at some cost to map.
  void prefer_huge_pages();

  // Makes the block bytes long, keeping what it holds; the bytes added are
  // zero. The block may move. Throws std::bad_alloc.
  void extend(size_t bytes);

 private:
  void release();

  void* data_ = nullptr;
  size_t size_ = 0;
};

// Growable array whose elements never move. Chunk k holds 2^(kBaseBits + k)
// elements, so a small table stays small and a large one needs few chunks.
// A chunk's pages are mapped a stretch ahead of the elements made.
template <typename T, unsigned kBaseBits = 6>
class ChunkedArray {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return *slot(i); }
  const T& operator[](size_t i) const { return *slot(i); }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (next_ == mapped_end_) map_more();
    T* made = new (next_) T(static_cast<Args&&>(args)...);
    ++next_;
    ++size_;
    return *made;
  }

 private:
  static constexpr size_t kStretch = (size_t{1} << 20) / sizeof(T);

  T* slot(size_t i) const {
    const size_t q = (i >> kBaseBits) + 1;
    const auto k = static_cast<unsigned>(std::bit_width(q) - 1);
    const size_t within = i - (((size_t{1} << k) - 1) << kBaseBits);
    return static_cast<T*>(chunks_[k].data()) + within;
  }

  void map_more() {
    if (next_ == chunk_end_) add_chunk();
    const auto made = static_cast<size_t>(
        next_ - static_cast<T*>(chunks_.back().data()));
    const size_t count =
        std::min(kStretch, static_cast<size_t>(chunk_end_ - next_));
    chunks_.back().populate(made * sizeof(T), count * sizeof(T));
    mapped_end_ = next_ + count;
  }

  void add_chunk() {
    const size_t chunk_size = size_t{1} << (kBaseBits + chunks_.size());
    chunks_.emplace_back(chunk_size * sizeof(T));
    next_ = static_cast<T*>(chunks_.back().data());
    chunk_end_ = next_ + chunk_size;
  }

  std::vector<PageBlock> chunks_;
  size_t size_ = 0;
  T* next_ = nullptr;        // where the next element goes, in the last chunk
  T* mapped_end_ = nullptr;  // next_ up to here is mapped
  T* chunk_end_ = nullptr;
};

class ProcedureTable {
 public:
  ProcedureTable();
  ProcedureTable(const ProcedureTable&) = delete;
  ProcedureTable& operator=(const ProcedureTable&) = delete;

  // Gives the Procedure of this name, creating it at the head of its chain
  // when the name is new. The name is copied; the caller may reuse its bytes,
  // which must not be the table's own (a new name may move them).
  // Names hold no NUL. Throws std::bad_alloc when memory runs out.
  ProcedureId find_procedure(std::string_view name) {
    return find_procedure(name, index_hash(name));
  }

  // The same lookup in steps, so that a reader can start the memory fetches
  // of many lookups before it needs their answers: hash each name, prefetch
  // its slot, then prefetch what the slot leads to, then find. A caller's
  // record is fetched too, as add_call will write it.
  static uint32_t index_hash(std::string_view name);  // below
  void prefetch_slot(uint32_t hash) const {
    __builtin_prefetch(&slots_[hash & slot_mask_]);
  }
  // A slot is filled only when it holds a name: a tag may be any value, 0
  // included, so a tag alone never proves that a record exists.
  void prefetch_name(uint32_t hash) const {
    const Slot& slot = slots_[hash & slot_mask_];
    if (slot.name != NO_NAME && slot.tag == hash) {
      __builtin_prefetch(name_at(slot.name));
    }
  }
  void prefetch_caller(uint32_t hash) const {
    const Slot& slot = slots_[hash & slot_mask_];
    if (slot.name == NO_NAME || slot.tag != hash) return;
    __builtin_prefetch(name_at(slot.name));
    __builtin_prefetch(&procedures_[slot.id], 1);
  }
  ProcedureId find_procedure(std::string_view name, uint32_t hash) {
    assert(slots_ != nullptr);
    for (size_t i = hash & slot_mask_;; i = (i + 1) & slot_mask_) {
      const Slot& slot = slots_[i];
      if (slot.name == NO_NAME) return create_procedure(name, hash, i);
      if (slot.tag == hash && same_name(name_at(slot.name), name)) {
        return slot.id;
      }
    }
  }

  // Puts a new CallEdge to callee at the head of caller's calls.
  void add_call(ProcedureId caller, ProcedureId callee) {
    // Ids are 32 bits; running out of them is running out of memory.
    if (calls_.size() >= NO_CALL) throw std::bad_alloc();
    Procedure& from = procedures_[caller];
    const auto id = static_cast<CallId>(calls_.size());
    calls_.emplace_back(callee, from.calls);
    from.calls = id;
  }

  // Hands over the index's memory for other work and ends lookups:
  // find_procedure must not be called after. The records stay.
  PageBlock release_index();

  Procedure& procedure(ProcedureId id) { return procedures_[id]; }
  const Procedure& procedure(ProcedureId id) const { return procedures_[id]; }
  // The procedure's name, NUL-terminated; valid until the next name is made.
  const char* name(ProcedureId id) const {
    return name_at(procedures_[id].name);
  }
  const CallEdge& call(CallId id) const { return calls_[id]; }
  ProcedureId chain_head(uint32_t chain) const { return heads_[chain]; }

  size_t procedure_count() const { return procedures_.size(); }
  size_t call_count() const { return calls_.size(); }

 private:
  // A name's place counts NAME_UNIT bytes from the arena's start; the first
  // unit is never a name's, so that NO_NAME can mark an empty slot.
  static constexpr size_t NAME_UNIT = 2;
  static constexpr uint32_t NO_NAME = 0;

  // A slot is empty while its name is NO_NAME; an index starts as zero bytes.
  struct Slot {
    uint32_t tag;  // the name's index hash, which also picks the slot
    ProcedureId id;
    uint32_t name;  // the record's name, saving a visit to it
  };

  const char* name_at(uint32_t place) const {
    return static_cast<const char*>(names_.data()) + place * NAME_UNIT;
  }
  static bool same_name(const char* stored, std::string_view name);
  void place(const Slot& slot);
  ProcedureId create_procedure(std::string_view name, uint32_t hash,
                               size_t free_slot);
  uint32_t copy_name(std::string_view name);
  void map_names(size_t end);
  void grow_index();

  ProcedureId heads_[TABLE_SIZE];
  ChunkedArray<Procedure> procedures_;
  ChunkedArray<CallEdge> calls_;

  // Open addressing, linear probing, power-of-two capacity.
  PageBlock index_;
  Slot* slots_;  // in index_
  size_t slot_mask_;

  // Name arena: one block, doubled when full; its pages are mapped a
  // stretch ahead of the names made.
  PageBlock names_;
  size_t names_end_ = NAME_UNIT;  // bytes in use
  size_t names_mapped_ = 0;       // bytes known to be mapped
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
inline bool ProcedureTable::same_name(const char* stored,
                                      std::string_view name) {
  return same_bytes(stored, name.data(), name.size()) &&
         stored[name.size()] == '\0';
}

// The index's own hash: every byte counts, eight at a time, the last eight
// (or fewer) in one overlapping load. The chain index (hash_name) cannot
// serve here: it drops all but the last 32 bytes and crowds names into 1987
// values.
inline uint32_t ProcedureTable::index_hash(std::string_view name) {
  const char* p = name.data();
  const size_t size = name.size();
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ size;
  uint64_t last = 0;
  if (size >= 8) {
    for (size_t at = 0; at + 8 < size; at += 8) {
      h = (h ^ load_bytes(p + at, 8)) * 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 31;
    }
    last = load_bytes(p + size - 8, 8);
  } else if (size >= 4) {
    last = load_bytes(p, 4) | load_bytes(p + size - 4, 4) << 32;
  } else if (size > 0) {
    last = load_bytes(p, 1) | load_bytes(p + size / 2, 1) << 8 |
           load_bytes(p + size - 1, 1) << 16;
  }
  h = (h ^ last) * 0x94d049bb133111ebULL;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

}  // namespace recur

#endif  // RECUR_PROCEDURE_TABLE_H_
