// The knots a team has reviewed and accepted, in the form recur-cycles
// writes its knots, a line each ("N: name name ...", the names as shown,
// N not checked), with '#' comment lines and blank lines. A knot is
// accepted when every one of its members is in one line; a line within
// which no knot lies is stale.
#ifndef RECUR_CYCLES_ALLOW_LIST_H_
#define RECUR_CYCLES_ALLOW_LIST_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "names.h"

namespace recur {

class AllowList {
 public:
  // Reads the file; throws InputError for one that cannot be read or a
  // line not in the form.
  void read(const std::string& path);
  void add_text(std::string_view text);  // the same, from memory

  // Each name that is not a procedure's own, found by names.h's rules (a
  // bare static, a demangled or a clone's name): the procedure's name in
  // its place where it names one; a warning, its line's number and text,
  // where it names several.
  struct Warning {
    size_t line;
    std::string what;
  };
  std::vector<Warning> resolve(const NameFinder& finder,
                               const std::function<std::string_view(uint32_t)>& name_of);

  // Whether one line holds every name; the lines that do are marked used.
  bool accepts(const std::vector<std::string_view>& members);
  // The line that a knot outgrew: the one that within(names) scores
  // highest (the count of its names among the knot's members, 0 for a
  // line that holds others too). It is marked used, its names are kept in
  // names, and its number is given; 0 for none.
  size_t outgrown(const std::function<size_t(const std::unordered_set<std::string>&)>& within,
                  std::unordered_set<std::string_view>& names);

  // The file's line numbers of the lines never used.
  std::vector<size_t> stale_lines() const;

 private:
  struct Line {
    size_t number;
    std::unordered_set<std::string> names;
    bool used = false;
  };
  std::vector<Line> lines_;
  std::unordered_map<std::string, std::vector<size_t>> lines_of_;  // name -> lines_ index
};

}  // namespace recur

#endif  // RECUR_CYCLES_ALLOW_LIST_H_
