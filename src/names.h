// One way to name a function, for every companion and every file they
// read (-e, NAME arguments, assumptions, allow and limits lines), and one
// way to write names.
//
// Writing: a name as read, but for the bytes a terminal would act on
// (0x00 to 0x1F and 0x7F as \xHH) and the backslash (\\); recur-import
// writes a space as \x20 in files. C++ names demangled by the runtime's
// demangler, a FILE: before a mangled name kept.
//
// Finding, in this order, the first rule that finds any answering:
//   1. the exact name;
//   2. the FILE:NAME whose name it is (a file's local function);
//   3. a C++ name as demangled, with or without its parameters
//      (Tree::depth(int) const, or Tree::depth), with or without FILE:;
//   4. the same without clone suffixes (GCC's .part.N, .isra.N,
//      .constprop.N, .cold, clang's .N for statics), removed on both sides.
// Several answers (two statics, two overloads) are all given: the caller
// says which it takes. The indexes behind rules 2 to 4 are made at the
// first name that needs them.
#ifndef RECUR_NAMES_H_
#define RECUR_NAMES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace recur {

std::string shown_name(std::string_view name);
// The same with the space escaped too, as the files that recur reads
// need it (recur-import's calls and sites).
std::string escaped_name(std::string_view name, bool space_too);
// Undoes those escapes (\xHH, \\): false for any other backslash.
bool unescape_shown(std::string_view shown, std::string& name);
// The name demangled, FILE: kept; "" for one that is not a C++ name.
std::string demangled(std::string_view name);
// The name without the number that linking gives a static whose name
// another file's has too (clang's helper.1: helper).
std::string_view without_link_number(std::string_view name);
// The name without the clone suffixes that compilers give (f.isra.0: f).
std::string_view without_clone_suffix(std::string_view name);

class NameFinder {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;
  using NameOf = std::function<std::string_view(uint32_t)>;
  using Exact = std::function<uint32_t(std::string_view)>;  // NONE if none

  NameFinder(size_t count, NameOf name_of, Exact exact)
      : count_(count), name_of_(std::move(name_of)), exact_(std::move(exact)) {}

  // The functions that a name a user wrote (unescaped) names: none, one,
  // or several by one rule.
  std::vector<uint32_t> find(std::string_view wanted) const;

 private:
  using Index = std::unordered_map<std::string, std::vector<uint32_t>>;
  const std::vector<uint32_t>* in(const Index& index, std::string_view key) const;
  void make_plain() const;
  void make_demangled() const;

  size_t count_;
  NameOf name_of_;
  Exact exact_;
  mutable bool plain_made_ = false;
  mutable bool demangled_made_ = false;
  mutable Index bare_;          // NAME of FILE:NAME
  mutable Index unsuffixed_;    // without clone suffixes, with and without FILE:
  mutable Index demangled_;     // in full, without parameters, with and without FILE:
};

}  // namespace recur

#endif  // RECUR_NAMES_H_
