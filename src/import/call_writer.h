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
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
  size_t calls() const { return calls_.size(); }
  size_t undefined() const;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  enum Shown : uint8_t { CALLED, UNDEFINED, DEFINED };
  uint32_t id(std::string_view name);
  bool add(std::string_view caller, std::string_view callee);

  OutputStream& out_;
  OutputStream* sites_;
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> ids_;
  std::vector<Shown> shown_;  // by id
  std::unordered_set<uint64_t> calls_;
};

}  // namespace recur

#endif  // RECUR_IMPORT_CALL_WRITER_H_
