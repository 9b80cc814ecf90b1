// Memory for the large arrays of a run: whole blocks from the kernel, and a
// growable array whose elements never move.
//
// A large PageBlock is mapped, its pages faulted in as they are first
// touched or ahead of use by populate (one call for many pages costs a
// third less than a fault on each); a small one comes from the heap. Both
// start zero-filled and throw std::bad_alloc when memory runs out.
#ifndef RECUR_PAGE_BLOCK_H_
#define RECUR_PAGE_BLOCK_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>
#include <vector>

namespace recur {

class PageBlock {
 public:
  PageBlock() = default;
  explicit PageBlock(size_t bytes);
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
  // zero. The block may move.
  void extend(size_t bytes);

 private:
  void release();

  void* data_ = nullptr;
  size_t size_ = 0;
};

// A typed view of a PageBlock that grows by doubling: for arrays filled in
// bulk between the steps of a run. Growing may move the elements, so no
// pointer into it outlives a call to reserve.
template <typename T>
class PageArray {
 public:
  size_t size() const { return size_; }
  T* data() const { return static_cast<T*>(block_.data()); }
  T& operator[](size_t i) const { return data()[i]; }

  // Makes room for count elements in all; those past size() are zero.
  void reserve(size_t count) {
    if (count * sizeof(T) <= block_.size()) return;
    size_t bytes = std::max<size_t>(block_.size(), 256);
    while (bytes < count * sizeof(T)) bytes *= 2;
    block_.extend(bytes);
  }
  // Sets the size. The elements added are about to be written, so their
  // pages are mapped now, in one call: threads that fault pages of one
  // array in at once wait on each other in the kernel.
  void resize(size_t count) {
    reserve(count);
    if (count > size_) {
      block_.populate(size_ * sizeof(T), (count - size_) * sizeof(T));
    }
    size_ = count;
  }
  void push_back(const T& value) {
    if (size_ == capacity()) reserve(size_ + 1);
    data()[size_++] = value;
  }
  size_t capacity() const { return block_.size() / sizeof(T); }
  // Gives the memory back.
  void clear() {
    block_ = PageBlock();
    size_ = 0;
  }

 private:
  PageBlock block_;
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

}  // namespace recur

#endif  // RECUR_PAGE_BLOCK_H_
