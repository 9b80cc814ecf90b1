// The call graphs recur-import reads, each as the tool that makes it
// writes it, and how it tells them apart.
//
//   GCC    -fcallgraph-info files (.ci): VCG text, a node for each function
//          (a file's local functions titled file.c:name) and an edge for
//          each call site. Calls through pointers go to a placeholder,
//          which is left out.
//   cflow  GNU cflow's trees, default or --format=posix, with or without
//          --omit-arguments or --number: each function's calls stand
//          beneath it, one level deeper. Where two definitions share a
//          name (static functions of two files) each is named file:name,
//          as GCC names them; all cflow files given are one program.
//   DOT    a digraph read with Graphviz's libcgraph: LLVM's -dot-callgraph
//          (record labels such as {main}) or any digraph; a node is named
//          by its label, or by its ID where it has none.
//   calls  text already in recur's form, checked and passed on unchanged.
//
// Each reader gives the calls it finds to a sink, in the file's order, and
// throws ImportError for a file not in its format.
#ifndef RECUR_IMPORT_READERS_H_
#define RECUR_IMPORT_READERS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_error.h"

namespace recur {

enum class Format { GCC, CFLOW, DOT, CALLS };

// The format by its name on the command line (gcc, cflow, dot, calls).
std::optional<Format> format_named(std::string_view name);
// The format the text is in, judged from its start; none when it is in
// none of them.
std::optional<Format> sniff_format(std::string_view text);

// A call, with where it is in the source when the format says so (GCC's
// file:line:column, cflow's caller's file:line), or "".
using CallSink = std::function<void(std::string_view caller, std::string_view callee,
                                    std::string_view site)>;

// What a reader tells beside the calls: the functions a file shows, with
// whether it defines them, and what makes its calls less than whole.
struct ReadNotes {
  std::function<void(std::string_view name, bool defined)> function;
  // GCC: a function's node label ("name\nfile:line:col\nN bytes (static)"
  // with -fcallgraph-info=su), and each call through a pointer.
  std::function<void(std::string_view name, std::string_view label)> label;
  std::function<void(std::string_view caller, std::string_view site)> indirect;
  size_t indirect_calls = 0;  // GCC: calls through pointers, left out
  bool clone_names = false;   // GCC: f.part.0, f.isra.0, f.constprop.0, f.cold
  bool not_brief = false;     // cflow: a subtree written twice

  void saw(std::string_view name, bool defined) {
    if (function) function(name, defined);
  }
};

void read_gcc_callgraph(std::string_view text, const CallSink& sink,
                        ReadNotes* notes = nullptr);
// cflow's own --format=dot (a graph named cflow) names its nodes by their
// IDs, the functions' names, and labels them with their declarations.
void read_dot(std::string_view text, const CallSink& sink,
              ReadNotes* notes = nullptr);
// The text up to its first 0x1A, where recur's reading ends.
std::string_view calls_before_end_mark(std::string_view text);
// Throws unless the text is whole calls to its end (or to its first
// 0x1A), as recur reads them; gives each call to sink, if there is one.
void check_calls(std::string_view text, const CallSink* sink = nullptr);
// GCC names a function by its file where the file alone may see it; a
// C++ name of external linkage, one function in every file by the
// one-definition rule, is given without the file.
std::string_view shared_cpp_name(std::string_view name);

// cflow's trees, gathered from every file before any call is given: a
// name is qualified by its file only when it has two definitions.
class CflowProgram {
 public:
  void add(std::string_view text, ReadNotes* notes = nullptr);  // throws ImportError
  void give_calls(const CallSink& sink, ReadNotes* notes = nullptr) const;

 private:
  // Each function is its key: its name, then the file of its definition
  // (none where cflow shows none), the keys laid end to end.
  struct Key {
    size_t offset = 0;  // in keys_
    size_t name_size = 0;
    size_t length = 0;  // 0 for none: a name has a byte at least
  };
  size_t find_or_add(std::string_view name, std::string_view file);
  void grow_slots();
  std::string_view name(const Key& key) const {
    return {keys_.data() + key.offset, key.name_size};
  }
  std::string_view file(const Key& key) const {
    return {keys_.data() + key.offset + key.name_size, key.length - key.name_size};
  }
  bool same_key(const Key& a, const Key& b) const {
    return a.name_size == b.name_size && a.length == b.length &&
           keys_.compare(a.offset, a.length, keys_, b.offset, b.length) == 0;
  }
  size_t hash(const Key& key) const {
    return std::hash<std::string_view>()({keys_.data() + key.offset, key.length}) ^
           key.name_size;
  }

  std::string keys_;
  std::vector<Key> functions_;  // by number
  // The functions by key: open addressing, two cache misses a look-up
  // where a node-based map took four (a fifth of the time of a large
  // program).
  struct Slot {
    Key key;  // empty while its length is 0
    size_t function = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  std::vector<std::pair<size_t, size_t>> calls_;  // function numbers
  std::vector<std::string> places_;  // by function: its definition's file:line
};

}  // namespace recur

#endif  // RECUR_IMPORT_READERS_H_
