// Reading "call.grp": a stream of names and arrows, one call at a time.
//
// Separators are exactly tab, LF, VT, FF, CR and space; the input ends for
// good at its first 0x1A. Every other byte is a name byte, 0x80..0xFF and
// 0x00 included. The arrow "->" counts only where a call expects it. A
// stream (a pipe, a FIFO, a device) is read once, in blocks of
// INPUT_BLOCK_SIZE bytes; a regular file in larger ones, or at offsets by
// several threads (stretch_reader.h), with the same result. Memory does not
// grow with the file, only with the longest name.
//
// CR LF reads as one LF; as both are separators, no call can tell a CR LF
// from a lone CR, so the reader never rewrites the pair.
#ifndef RECUR_CALL_GRAPH_FILE_H_
#define RECUR_CALL_GRAPH_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace recur {

constexpr size_t INPUT_BLOCK_SIZE = 4096;
// A regular file read call by call is read in blocks this large: nothing
// outside the process can tell, and each read costs a system call.
constexpr size_t FILE_BLOCK_SIZE = 64 * 1024;
// The byte that ends the input for good.
constexpr unsigned char END_MARK = 0x1A;
// How many of these bytes come before the first END_MARK: size if none.
inline size_t before_end_mark(const unsigned char* bytes, size_t size) {
  const void* mark = std::memchr(bytes, END_MARK, size);
  return mark == nullptr
             ? size
             : static_cast<size_t>(static_cast<const unsigned char*>(mark) - bytes);
}

// Blocks are best read to a place on a cache line: the kernel copies a
// block there in half the time it takes to copy it anywhere else.
constexpr size_t READ_ALIGNMENT = 64;
struct FreeAlignedBytes {
  void operator()(unsigned char* bytes) const {
    ::operator delete[](bytes, std::align_val_t{READ_ALIGNMENT});
  }
};
using AlignedBytes = std::unique_ptr<unsigned char[], FreeAlignedBytes>;
// size bytes from READ_ALIGNMENT on, not yet written, so that pages not
// written are not taken; throws std::bad_alloc.
inline AlignedBytes aligned_bytes(size_t size) {
  return AlignedBytes(new (std::align_val_t{READ_ALIGNMENT}) unsigned char[size]);
}

// One name as read_call stores it: the bytes the table holds, which end
// before the name's first 0x00. The bytes from that 0x00 to the end of the
// name are passed over, not kept, so the buffer grows only with the longest
// name as the table holds it.
class NameBuffer {
 public:
  NameBuffer() = default;
  NameBuffer(const NameBuffer&) = delete;
  NameBuffer& operator=(const NameBuffer&) = delete;

  std::string_view table_name() const { return {data_.get(), size_}; }

  // Gives the memory back if the buffer grew past LARGE_NAME_BYTES, so that
  // buffers kept for later names do not all hold a long name's room.
  void release_if_large();

 private:
  friend class InputStream;
  static constexpr size_t kSlack = 16;  // writable bytes past the capacity

  void clear() { size_ = 0; }
  void append(const unsigned char* bytes, size_t count);
  void grow(size_t needed);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Names longer than this are rare; a buffer that held one is given back.
constexpr size_t LARGE_NAME_BYTES = 64 * 1024;

// Results of read_call.
constexpr int WHOLE_CALL = 2;
constexpr int CALL_CUT_SHORT = 1;
constexpr int END_OF_INPUT = -1;

// Where blocks come from: ::read by default; tests make reads fail.
using ReadFunction = ssize_t (*)(int fd, void* bytes, size_t size);
// Where reads at an offset come from: ::pread by default; the same.
using PreadFunction = ssize_t (*)(int fd, void* bytes, size_t size, off_t offset);

// The input as blocks of at most INPUT_BLOCK_SIZE bytes, read in turn from
// the file (or from bytes in memory, handed out as a file's would be). The
// input ends for good at its first 0x1A, at the end of the file, or at a
// read that fails. A regular file (and memory) may also be read at any
// offset, by any thread, with read_at.
class BlockInput {
 public:
  // Takes the file; close() or the end closes it. A read_function makes
  // the input a stream; a pread_function serves a regular file's reads.
  explicit BlockInput(int fd, ReadFunction read_function = nullptr,
                      PreadFunction pread_function = nullptr);
  explicit BlockInput(std::string_view bytes);
  ~BlockInput();
  BlockInput(const BlockInput&) = delete;
  BlockInput& operator=(const BlockInput&) = delete;

  // Reads the next block into into, which has room for size bytes, and
  // gives how many bytes of it count (those before a 0x1A): 0 only once the
  // input has ended. Unless cut_at_end_mark, the block is given whole, a
  // 0x1A and what follows it included, and the input goes on: the caller
  // then finds the 0x1A (and never reads on for long past it). A block
  // larger than INPUT_BLOCK_SIZE (of a regular file) that fails to read is
  // read again a block of INPUT_BLOCK_SIZE at a time, so that the input
  // ends where reading those would have failed.
  size_t read(unsigned char* into, bool cut_at_end_mark = true,
              size_t size = INPUT_BLOCK_SIZE);
  // True once a read failed: the input ended early, not at the end of file.
  bool read_failed() const { return read_failed_; }
  // The bytes a regular file (or the memory) holds, where that is known;
  // SIZE_MAX otherwise.
  size_t size_if_known() const;
  // Whether the input is a regular file (or bytes in memory), whose reads
  // never wait on another process.
  bool is_file() const { return size_if_known() != SIZE_MAX; }

  // Whether read_at serves: a regular file read at its own position, or
  // memory.
  bool reads_at_offsets() const { return positioned_ || from_memory_; }
  bool in_memory() const { return from_memory_; }
  // Where the next read() starts, as an offset for read_at.
  uint64_t position() const;
  // Reads up to size bytes at offset, as pread does (EINTR retried): the
  // bytes read, 0 at the end, -1 when the read failed. Safe on any thread;
  // only where reads_at_offsets().
  ssize_t read_at(void* into, size_t size, uint64_t offset) const;
  // The next read() starts at offset: the input goes on from there.
  void read_on_from(uint64_t offset);
  void close();

 private:
  ssize_t read_at_position(unsigned char* into, size_t size);

  int fd_;
  ReadFunction read_ = nullptr;
  PreadFunction pread_ = nullptr;
  bool positioned_ = false;  // a regular file, read with pread at position_
  off_t position_ = 0;
  bool from_memory_ = false;
  std::string_view whole_memory_;
  std::string_view memory_;  // the rest of the in-memory input
  bool ended_ = false;
  bool read_failed_ = false;
};

// The input as bytes, for read_call, over blocks read in turn.
class InputStream {
 public:
  explicit InputStream(BlockInput& blocks);
  // Reads bytes held in memory, handed out in blocks as a file's would be.
  explicit InputStream(std::string_view bytes);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // True once a read failed: the input ended early, not at the end of file.
  bool read_failed() const { return blocks_.read_failed(); }
  // The bytes taken from the input so far.
  size_t offset() const {
    return taken_before_block_ + static_cast<size_t>(cursor_ - block_.get());
  }

 private:
  friend int read_call(InputStream&, NameBuffer&, NameBuffer&);

  bool has_byte() { return cursor_ != end_ || refill(); }
  bool refill();
  bool skip_separators();
  bool skip_separators_rest();
  bool read_name(NameBuffer& name);
  bool read_name_rest(NameBuffer& name);
  bool skip_name_rest();

  std::unique_ptr<BlockInput> own_blocks_;  // for bytes in memory
  BlockInput& blocks_;
  size_t block_size_;
  AlignedBytes block_;
  const unsigned char* cursor_ = nullptr;
  const unsigned char* end_ = nullptr;
  size_t taken_before_block_ = 0;
};

// Reads the next call: the caller's name into caller, the callee's into
// callee. Gives WHOLE_CALL, CALL_CUT_SHORT when the input holds a name but
// no whole call, or END_OF_INPUT when nothing but separators is left. Names
// are kept whole whatever their length, up to their first 0x00.
int read_call(InputStream& input, NameBuffer& caller, NameBuffer& callee);

}  // namespace recur

#endif  // RECUR_CALL_GRAPH_FILE_H_
