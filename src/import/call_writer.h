// The calls recur-import writes, each call once however many files or call
// sites show it, and what it counts of them for its summary: the functions
// seen, and those that some file shows without a definition and none with
// one. With a sites output, every call site too, a line each:
// "caller callee site", each escaped as the calls' names are.
#ifndef RECUR_IMPORT_CALL_WRITER_H_
#define RECUR_IMPORT_CALL_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/name_ids.h"
#include "output_stream.h"

namespace recur {

class CallWriter {
 public:
  explicit CallWriter(OutputStream& out, OutputStream* sites = nullptr)
      : out_(out), sites_(sites) {}

  // Writes the call, escaped, unless it was written before, and its site
  // (if it has one); throws ImportError for a name without a byte.
  void write(std::string_view caller, std::string_view callee,
             std::string_view site = "");
  // A call that reaches the output another way (calls passed through).
  void count(std::string_view caller, std::string_view callee);
  void function(std::string_view name, bool defined);

  size_t functions() const { return shown_.size(); }
  size_t calls() const { return call_count_; }
  size_t undefined() const;

 private:
  enum Shown : uint8_t { CALLED, UNDEFINED, DEFINED };
  uint32_t id(std::string_view name);
  bool add(std::string_view caller, std::string_view callee);
  void grow_calls();

  OutputStream& out_;
  OutputStream* sites_;
  NameIds names_;
  std::vector<Shown> shown_;  // by id
  // Each call written, as caller << 32 | callee, in open-addressed slots.
  static constexpr uint64_t kNoCall = ~uint64_t{0};
  std::vector<uint64_t> call_slots_ = std::vector<uint64_t>(1024, kNoCall);
  size_t call_count_ = 0;
  // The caller of the last call, which the next one often shares.
  std::string last_caller_;
  uint32_t last_caller_id_ = 0;
  bool have_last_caller_ = false;
};

}  // namespace recur

#endif  // RECUR_IMPORT_CALL_WRITER_H_
