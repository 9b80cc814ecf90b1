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
// chunked arrays that never move them; names live in an arena. Nothing is
// freed before the table is.
#ifndef RECUR_PROCEDURE_TABLE_H_
#define RECUR_PROCEDURE_TABLE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace recur {

constexpr uint32_t TABLE_SIZE = 1987;

using ProcedureId = uint32_t;
using CallId = uint32_t;
constexpr ProcedureId NO_PROCEDURE = UINT32_MAX;  // end of a chain
constexpr CallId NO_CALL = UINT32_MAX;            // end of a list of calls

struct Procedure {
  explicit Procedure(const char* copied_name)
      : name(copied_name), next(NO_PROCEDURE), calls(NO_CALL), flags(0) {}

  const char* name;  // the table's own NUL-terminated copy
  ProcedureId next;  // next Procedure of the same chain
  CallId calls;      // newest call first
  uint32_t flags;    // ON_PATH, RECURSIVE (see recursion.h)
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

// Growable array whose elements never move. Chunk k holds 2^(kBaseBits + k)
// elements, so a small table stays small and a large one needs few chunks.
// A chunk's memory is touched only as elements are made.
template <typename T, unsigned kBaseBits = 6>
class ChunkedArray {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return *slot(i); }
  const T& operator[](size_t i) const { return *slot(i); }
  template <typename... Args>
  T& emplace_back(Args&&... args);

 private:
  struct Storage {
    alignas(T) unsigned char bytes[sizeof(T)];
  };

  T* slot(size_t i) const {
    const size_t q = (i >> kBaseBits) + 1;
    const auto k = static_cast<unsigned>(std::bit_width(q) - 1);
    const size_t within = i - (((size_t{1} << k) - 1) << kBaseBits);
    return reinterpret_cast<T*>(&chunks_[k][within]);
  }

  std::vector<std::unique_ptr<Storage[]>> chunks_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

template <typename T, unsigned kBaseBits>
template <typename... Args>
T& ChunkedArray<T, kBaseBits>::emplace_back(Args&&... args) {
  if (size_ == capacity_) {
    const size_t chunk_size = size_t{1} << (kBaseBits + chunks_.size());
    chunks_.emplace_back(new Storage[chunk_size]);
    capacity_ += chunk_size;
  }
  T* made = new (slot(size_)) T(static_cast<Args&&>(args)...);
  ++size_;
  return *made;
}

class ProcedureTable {
 public:
  ProcedureTable();
  ProcedureTable(const ProcedureTable&) = delete;
  ProcedureTable& operator=(const ProcedureTable&) = delete;

  // Gives the Procedure of this name, creating it at the head of its chain
  // when the name is new. The name is copied; the caller may reuse its bytes.
  // Names hold no NUL. Throws std::bad_alloc when memory runs out.
  ProcedureId find_procedure(std::string_view name);

  // Puts a new CallEdge to callee at the head of caller's calls.
  void add_call(ProcedureId caller, ProcedureId callee);

  Procedure& procedure(ProcedureId id) { return procedures_[id]; }
  const Procedure& procedure(ProcedureId id) const { return procedures_[id]; }
  const CallEdge& call(CallId id) const { return calls_[id]; }
  ProcedureId chain_head(uint32_t chain) const { return heads_[chain]; }

  size_t procedure_count() const { return procedures_.size(); }
  size_t call_count() const { return calls_.size(); }

 private:
  struct Slot {
    uint32_t tag;  // bits of the name's index hash; also picks the slot
    ProcedureId id;
  };

  const char* copy_name(std::string_view name);
  void grow_index();

  ProcedureId heads_[TABLE_SIZE];
  ChunkedArray<Procedure> procedures_;
  ChunkedArray<CallEdge> calls_;

  // Open addressing, linear probing, power-of-two capacity.
  std::unique_ptr<Slot[]> slots_;
  size_t slot_mask_;

  // Name arena: bump allocation in blocks; a long name gets its own block.
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  char* name_cursor_ = nullptr;
  size_t name_room_ = 0;
};

}  // namespace recur

#endif  // RECUR_PROCEDURE_TABLE_H_
