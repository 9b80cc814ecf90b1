/*
 * Parses lines of names into sets and answers whether a group of names lies wholly within one of
 * them. Text enters through add_text, which fills lines_ and lines_of_, the index from a name to
 * the lines that hold it. resolve may then rewrite the names and rebuilds that index, so it
 * belongs before the first query. accepts and outgrown set the used flags that stale_lines reads,
 * so stale_lines must come after them.
 */
#include "cycles/allow_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "cycles/cycle_output.h"
#include "input_error.h"
#include "text_file.h"

namespace recur {

void AllowList::read(const std::string& path) {
  std::string text;
  int error = 0;
  if (!read_whole_file(path, text, error)) throw InputError(0, std::strerror(error));
  add_text(text);
}

void AllowList::add_text(std::string_view text) {
  for_each_line(text, [&](std::string_view line, size_t number) {
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    if (start == line.size() || line[start] == '#') return;
    size_t digits = start;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits == start || digits == line.size() || line[digits] != ':') {
      throw InputError(number, "expected 'N: name ...', as recur-cycles writes a knot");
    }
    Line accepted{number, {}, false};
    std::string name;
    for (size_t i = digits + 1; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const size_t word = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i == word) break;
      if (!unescape_shown(line.substr(word, i - word), name)) {
        throw InputError(number, "a name with an escape that is not \\xHH or \\\\");
      }
      accepted.names.insert(name);
    }
    if (accepted.names.empty()) throw InputError(number, "a knot without names");
    // The index is taken before the push_back below, so it is the place this line is about to get.
    // names is a set, so a name written twice on a line is indexed once.
    for (const std::string& member : accepted.names) lines_of_[member].push_back(lines_.size());
    lines_.push_back(std::move(accepted));
  });
}

std::vector<AllowList::Warning> AllowList::resolve(
    const NameFinder& finder, const std::function<std::string_view(uint32_t)>& name_of) {
  std::vector<Warning> warnings;
  lines_of_.clear();
  for (size_t index = 0; index < lines_.size(); ++index) {
    Line& line = lines_[index];
    std::unordered_set<std::string> names;
    // A name that is found nowhere, or several times, stays as written and can still match a
    // member of exactly that name. Two spellings of one procedure become one entry.
    for (const std::string& name : line.names) {
      const std::vector<uint32_t> found = finder.find(name);
      if (found.size() == 1) {
        names.insert(std::string(name_of(found[0])));
        continue;
      }
      if (found.size() > 1) {
        std::string what = shown_name(name) + " names several procedures:";
        for (const uint32_t p : found) {
          what += ' ';  // not " " + name: a false -Wrestrict from g++ 12 at -O3
          what += shown_name(name_of(p));
        }
        warnings.push_back({line.number, what});
      }
      names.insert(name);
    }
    line.names = std::move(names);
    for (const std::string& member : line.names) lines_of_[member].push_back(index);
  }
  std::sort(warnings.begin(), warnings.end(),
            [](const Warning& a, const Warning& b) { return a.line < b.line; });
  return warnings;
}

bool AllowList::accepts(const std::vector<std::string_view>& members) {
  if (members.empty()) return false;
  const auto candidates = lines_of_.find(std::string(members[0]));
  if (candidates == lines_of_.end()) return false;
  bool accepted = false;
  // A line that holds all members holds the first, so only the first one's lines are tried. The
  // loop goes on after a match: with lines {a b} and {a b c}, a knot of a and b marks both used,
  // and neither counts as stale.
  for (const size_t index : candidates->second) {
    Line& line = lines_[index];
    bool all = true;
    for (const std::string_view member : members) {
      if (!line.names.count(std::string(member))) {
        all = false;
        break;
      }
    }
    if (all) line.used = accepted = true;
  }
  return accepted;
}

size_t AllowList::outgrown(const std::function<size_t(const std::unordered_set<std::string>&)>& within,
                           std::unordered_set<std::string_view>& names) {
  Line* best = nullptr;
  size_t most = 0;
  for (Line& line : lines_) {
    const size_t score = within(line.names);
    // Only a higher score wins, so a score of 0 never does and the earlier of two equal lines
    // stays.
    if (score <= most) continue;
    best = &line;
    most = score;
  }
  if (best == nullptr) return 0;
  best->used = true;
  names.clear();
  // These are views of the line's own strings: they dangle once resolve replaces the sets.
  for (const std::string& name : best->names) names.insert(name);
  return best->number;
}

std::vector<size_t> AllowList::stale_lines() const {
  std::vector<size_t> stale;
  for (const Line& line : lines_) {
    if (!line.used) stale.push_back(line.number);
  }
  return stale;
}

}  // namespace recur
