// The call graph of a program with each function's stack frame, as
// compilers give them:
//
//   GCC    -fcallgraph-info=su files (.ci): each node's label ends in
//          "N bytes (static)", "(dynamic)" or "(dynamic,bounded)"; a node
//          drawn as an ellipse is only declared there; a call through a
//          pointer goes to __indirect_call, at its site.
//   clang  -fstack-usage files (.su), "file:line[:column]:name<TAB>bytes
//          <TAB>static|dynamic|dynamic,bounded" a line, beside a call graph
//          that recur-import reads (LLVM's DOT, cflow): those show no call
//          through a pointer at all.
//
// Names are recur-import's. A function is external (no frame) only where
// no file given defines it; GCC's constructor and destructor variants that
// share one body (C1 and C2, D1 and D2) are one function.
#ifndef RECUR_STACK_STACK_GRAPH_H_
#define RECUR_STACK_STACK_GRAPH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/name_ids.h"
#include "import/readers.h"

namespace recur {

struct Frame {
  enum Kind : uint8_t { NONE, STATIC, DYNAMIC, BOUNDED };  // NONE: no frame known
  Kind kind = NONE;
  uint64_t bytes = 0;
};

class StackGraph {
 public:
  static constexpr uint32_t NO_FUNCTION = UINT32_MAX;

  struct Call {
    uint32_t from;
    uint32_t to;
    uint32_t site;  // in sites(), or NO_SITE
  };
  struct IndirectCall {
    uint32_t from;
    uint32_t site;
  };
  static constexpr uint32_t NO_SITE = UINT32_MAX;

  // Adds a file; throws ImportError (with its line) for one that is not
  // in its format.
  void add_gcc(std::string_view text);
  void add_su(std::string_view text);
  void add_calls_of(std::string_view text, bool cflow);  // DOT or cflow: no frames
  // Once every file is in: frames from the .su files, variants joined.
  void finish();

  uint32_t function(std::string_view name) const;  // NO_FUNCTION if none
  size_t function_count() const { return names_.size(); }
  std::string_view name(uint32_t f) const { return names_.name(f); }
  const Frame& frame(uint32_t f) const { return frames_[f]; }
  bool defined(uint32_t f) const { return defined_[f]; }
  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<IndirectCall>& indirect_calls() const { return indirect_; }
  std::string_view site(uint32_t s) const {
    return s == NO_SITE ? std::string_view()
                        : std::string_view(site_bytes_).substr(site_starts_[s],
                                                               site_starts_[s + 1] - site_starts_[s]);
  }
  // Whether the inputs show calls through pointers (GCC's do).
  bool pointers_visible() const { return pointers_visible_; }

 private:
  uint32_t intern(std::string_view name);
  uint32_t intern_site(std::string_view site);

  NameIds names_;
  std::vector<Frame> frames_;
  std::vector<bool> defined_;
  std::vector<Call> calls_;
  std::vector<IndirectCall> indirect_;
  // Each call's site, laid end to end: a site a call, not looked up.
  std::string site_bytes_;
  std::vector<uint64_t> site_starts_{0};
  // The caller of the last call, which the next one often shares.
  std::string last_caller_;
  uint32_t last_caller_id_ = NO_FUNCTION;
  uint32_t caller(std::string_view name);
  bool pointers_visible_ = true;  // until a graph that shows none of them
  // .su frames by name, the file of each; a name in two files has none.
  struct SuFrame {
    Frame frame;
    std::string file;
    bool ambiguous = false;
  };
  std::unordered_map<std::string, SuFrame> su_frames_;
  CflowProgram cflow_;  // cflow's files are one program
  bool any_cflow_ = false;
};

// "N bytes (static)" and the like, from a GCC node label's lines.
bool frame_in_label(std::string_view label, Frame& frame);

}  // namespace recur

#endif  // RECUR_STACK_STACK_GRAPH_H_
