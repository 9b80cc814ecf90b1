// Memory for the large arrays of a run: whole blocks from the kernel, and a
// growable array over them.
//
// A large PageBlock is mapped, in large pages where the system gives them,
// its pages faulted in as they are first touched or ahead of use by
// populate (one call for many pages costs a third less than a fault on
// each; but it holds the process's map, so it is for the steps that run
// on one thread, or for all the threads of a pool at once); a small one
// comes from the heap. Both start zero-filled and throw std::bad_alloc when
// memory runs out.
#ifndef RECUR_PAGE_BLOCK_H_
#define RECUR_PAGE_BLOCK_H_

#include <algorithm>
#include <cstddef>

namespace recur {

class WorkerPool;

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

  // Maps the pages of these bytes now, where the kernel can; with a pool,
  // a large stretch piece by piece on its threads. A page the process has
  // never had costs the kernel far more than its zeroes (in a virtual
  // machine the host maps it as well), and threads pay that side by side.
  void populate(size_t offset, size_t bytes, WorkerPool* pool = nullptr);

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
  // pages are mapped now (see PageBlock::populate): threads that fault
  // pages of one array in at once wait on each other in the kernel. With a
  // pool, an array that grows a little at a time has its pages mapped some
  // way ahead, so that each mapping is large enough to share out.
  void resize(size_t count, WorkerPool* pool = nullptr) {
    reserve(count);
    if (count > size_) {
      const size_t start = std::max(size_ * sizeof(T), populated_);
      size_t end = count * sizeof(T);
      if (pool != nullptr && end > start) {
        end = std::min(block_.size(), std::max(end, start + kPopulateAhead));
      }
      if (end > start) {
        block_.populate(start, end - start, pool);
        populated_ = end;
      }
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
    populated_ = 0;
  }

 private:
  static constexpr size_t kPopulateAhead = size_t{8} << 20;

  PageBlock block_;
  size_t size_ = 0;
  size_t populated_ = 0;  // bytes mapped ahead of use by resize
};

}  // namespace recur

#endif  // RECUR_PAGE_BLOCK_H_
