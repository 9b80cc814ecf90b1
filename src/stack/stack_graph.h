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
// Names are recur-import's, with two exceptions that keep distinct
// functions apart: a file's local function (titled file.c:name) that a .ci
// file in another directory also gives is named DIR/file.c:name there.
// A function defined in several files gets the largest of its frames.
// A function is external (no frame) only where no file given defines it;
// GCC's constructor and destructor variants that share one body (C1 and
// C2, D1 and D2, as the mangling's grammar ends a name with them) are one
// function. What the reading noticed and a user should know is kept in
// warnings().
#ifndef RECUR_STACK_STACK_GRAPH_H_
#define RECUR_STACK_STACK_GRAPH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/name_ids.h"
#include "import/readers.h"
#include "names.h"
#include "source_paths.h"

namespace recur {

struct Frame {
  enum Kind : uint8_t { NONE, STATIC, DYNAMIC, BOUNDED };  // NONE: no frame known
  Kind kind = NONE;
  // clang's .su leaves out the return address that the call pushes.
  bool without_return_address = false;
  uint64_t bytes = 0;
};

class StackGraph {
 public:
  static constexpr uint32_t NO_FUNCTION = UINT32_MAX;

  struct Call {
    uint32_t from;
    uint32_t to;
    uint32_t site;  // in sites(), or NO_SITE
    bool object = false;  // seen in the object code only
  };
  struct IndirectCall {
    uint32_t from;
    uint32_t site;
  };
  static constexpr uint32_t NO_SITE = UINT32_MAX;

  // The paths in the names and sites of the files added next are made
  // relative to these paths' root (the current directory by default).
  void set_root(std::string_view root) { paths_ = SourcePaths(root); }
  // Adds a file (a .ci named by its path); throws ImportError (with its
  // line) for one that is not in its format.
  void add_gcc(std::string_view text, std::string_view path);
  void add_su(std::string_view text);
  void add_calls_of(std::string_view text, bool cflow);  // DOT or cflow: no frames
  // Once every file is in: frames from the .su files, variants joined.
  // Throws ImportError where the files cannot give a bound at all.
  void finish();

  // What the object code shows beyond the graph: a call or jump that the
  // graph lacks, and a function whose frame the object code makes
  // unknown (its code is assembly, or calls from assembly).
  void add_object_call(uint32_t from, uint32_t to);
  void mark_assembly(uint32_t f) { assembly_[f] = true; }
  void mark_registered(uint32_t f) { registered_[f] = true; }
  void mark_defined(uint32_t f) { defined_[f] = true; }
  uint32_t intern(std::string_view name);

  uint32_t function(std::string_view name) const;  // NO_FUNCTION if none
  // The functions a name that a user wrote names, by names.h's rules.
  std::vector<uint32_t> functions_named(std::string_view name) const;
  size_t function_count() const { return names_.size(); }
  std::string_view name(uint32_t f) const { return names_.name(f); }
  const Frame& frame(uint32_t f) const { return frames_[f]; }
  bool defined(uint32_t f) const { return defined_[f]; }
  // The object code calls from it what the graph does not show: code
  // that the compiler did not write.
  bool assembly(uint32_t f) const { return assembly_[f]; }
  // Its address is taken in the object code (a task, a handler).
  bool registered(uint32_t f) const { return registered_[f]; }
  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<IndirectCall>& indirect_calls() const { return indirect_; }
  std::string_view site(uint32_t s) const {
    return s == NO_SITE ? std::string_view()
                        : std::string_view(site_bytes_).substr(site_starts_[s],
                                                               site_starts_[s + 1] - site_starts_[s]);
  }
  // Whether the inputs show calls through pointers (GCC's do).
  bool pointers_visible() const { return pointers_visible_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  uint32_t intern_site(std::string_view site);
  uint32_t local(std::string_view name);
  void set_frame(uint32_t f, const Frame& frame);

  NameIds names_;
  std::vector<Frame> frames_;
  std::vector<bool> defined_;
  std::vector<bool> assembly_;
  std::vector<bool> registered_;
  std::vector<uint32_t> frame_file_;  // by function: the file its frame came from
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
  bool graph_given_ = false;
  // The .ci files read, and the directory of each.
  std::vector<std::string> files_;
  std::vector<std::string> directories_;
  std::vector<uint32_t> directory_of_;  // by function: the .ci directory that first named it
  uint32_t file_ = 0;                    // the file being read
  bool reading_ci_ = false;
  SourcePaths paths_;
  std::string caller_scratch_, callee_scratch_, site_scratch_;
  std::vector<uint32_t> same_;  // by function: the variant whose body it shares, or itself
  // Made at the first name asked for, again once the graph has grown.
  mutable std::unique_ptr<NameFinder> finder_;
  mutable size_t finder_count_ = 0;
  // .su frames by name: the largest that any file gives.
  std::unordered_map<std::string, Frame> su_frames_;
  size_t shared_defined_twice_ = 0;  // C++ inline and template functions
  size_t ci_files_without_frames_ = 0;
  std::vector<std::string> warnings_;
  CflowProgram cflow_;  // cflow's files are one program
  bool any_cflow_ = false;
};

// "N bytes (static)" and the like, from a GCC node label's lines.
bool frame_in_label(std::string_view label, Frame& frame);

// Where the mangled name (with or without a file: before it) ends a
// constructor's or destructor's name with its variant (C1, C2, D1, D2),
// the position of that variant's digit; npos for a name that is none.
size_t variant_digit(std::string_view name);

}  // namespace recur

#endif  // RECUR_STACK_STACK_GRAPH_H_
