// GNU cflow's trees. The default layout, each function with its definition
// where cflow saw one:
//
//   main() <int main (void) at a.c:7>:
//       odd() <int odd (int n) at a.c:4> (R):
//           even() <int even (int n) at b.c:3> (R):
//               odd() <int odd (int n) at a.c:4> (recursive: see 2)
//       printf()
//
// and --format=posix, numbered, a function met again given by the number
// of its first line:
//
//       1 main: int (void), <a.c 7>
//       2     odd: int (int n), <a.c 4>
//       3         even: int (int n), <b.c 3>
//       4             odd: 2
//       5     printf: <>
//
// A line's caller is the nearest line above it one level less deep.
#include <cctype>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "import/readers.h"

namespace recur {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One line of the tree: how deep, which function, or which line it refers
// back to.
struct TreeLine {
  size_t depth_spaces;
  std::string_view name;
  std::string_view file;
  std::string_view line;  // of the definition in file, or none
  size_t refers_to = 0;   // a line number, or 0
};

// Digits as a line number; one too large for any file is not a line.
size_t line_number_in(std::string_view digits, size_t line_number) {
  size_t number = 0;
  for (char c : digits) {
    const auto digit = static_cast<size_t>(c - '0');
    if (number > (SIZE_MAX - digit) / 10) {
      throw ImportError(line_number, "a line number too large to be one");
    }
    number = number * 10 + digit;
  }
  return number;
}

// "N rest": the number and the rest after its one space.
bool split_number(std::string_view line, size_t line_number, size_t& number,
                  std::string_view& rest) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == digits || i >= line.size() || line[i] != ' ') return false;
  number = line_number_in(line.substr(digits, i - digits), line_number);
  rest = line.substr(i + 1);
  return true;
}

size_t leading_spaces(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// The number in "(recursive: see N)" or "[see N]", or 0.
size_t see_number(std::string_view s, size_t line_number) {
  const size_t see = s.rfind("see ");
  if (see == std::string_view::npos) return 0;
  size_t end = see + 4;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  const std::string_view digits = s.substr(see + 4, end - see - 4);
  return all_digits(digits) ? line_number_in(digits, line_number) : 0;
}

TreeLine default_line(std::string_view rest, size_t line_number) {
  TreeLine line{leading_spaces(rest), "", "", "", 0};
  const std::string_view body = rest.substr(line.depth_spaces);
  const size_t parens = body.find("()");
  if (parens == 0 || parens == std::string_view::npos) {
    throw ImportError(line_number, "expected a cflow line, 'name()' and more");
  }
  line.name = body.substr(0, parens);
  if (line.name.find_first_of(" \t<>:") != std::string_view::npos) {
    throw ImportError(line_number, "expected a function name before '()'");
  }
  const std::string_view after = body.substr(parens + 2);
  // <declaration at FILE:LINE>
  const size_t open = after.find('<');
  const size_t close = after.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    const std::string_view site = after.substr(open + 1, close - open - 1);
    const size_t at = site.rfind(" at ");
    const size_t colon = site.rfind(':');
    if (at != std::string_view::npos && colon != std::string_view::npos && colon > at + 4) {
      line.file = site.substr(at + 4, colon - at - 4);
      line.line = site.substr(colon + 1);
    }
  }
  line.refers_to = see_number(after, line_number);
  return line;
}

TreeLine posix_line(std::string_view rest, size_t line_number) {
  TreeLine line{leading_spaces(rest), "", "", "", 0};
  const std::string_view body = rest.substr(line.depth_spaces);
  const size_t colon = body.find(": ");
  if (colon == 0 || colon == std::string_view::npos) {
    throw ImportError(line_number, "expected a cflow line, 'N name: ...'");
  }
  line.name = body.substr(0, colon);
  const std::string_view what = trim(body.substr(colon + 2));
  if (all_digits(what)) {
    line.refers_to = line_number_in(what, line_number);
  } else if (what.size() >= 2 && what.back() == '>') {
    const size_t open = what.rfind('<');
    const std::string_view site = what.substr(open + 1, what.size() - open - 2);
    const size_t space = site.rfind(' ');
    if (space != std::string_view::npos) {
      line.file = site.substr(0, space);
      line.line = site.substr(space + 1);
    }
  } else {
    throw ImportError(line_number, "expected '<FILE LINE>', '<>' or a line number");
  }
  return line;
}

}  // namespace

size_t CflowProgram::find_or_add(std::string_view name, std::string_view file) {
  const Key wanted{keys_.size(), name.size(), name.size() + file.size()};
  keys_.append(name);
  keys_.append(file);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash(wanted) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.key.length == 0) {
      slot = {wanted, functions_.size()};
      functions_.push_back(wanted);
      if (2 * functions_.size() > slots_.size()) grow_slots();
      return functions_.size() - 1;
    }
    if (same_key(slot.key, wanted)) {
      keys_.resize(wanted.offset);
      return slot.function;
    }
  }
}

void CflowProgram::grow_slots() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.key.length == 0) continue;
    size_t i = hash(slot.key) & mask;
    while (slots_[i].key.length != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void CflowProgram::add(std::string_view text, ReadNotes* notes) {
  // The first line tells the layout: "N name: ..." is POSIX; default lines
  // may be numbered too (--number).
  std::string_view first = text.substr(0, text.find('\n'));
  size_t number = 0;
  std::string_view rest;
  const bool numbered = split_number(first, 1, number, rest);
  // POSIX: "N name: ..."; numbered default: "N name() ...".
  const std::string_view head = trim(rest);
  const size_t mark = head.find_first_of("(:");
  const bool posix =
      numbered && mark != std::string_view::npos && head[mark] == ':';
  // The function of each line by its number: where a line is numbered as
  // it stands (as cflow numbers them all), by where it stands.
  constexpr size_t kNoFunction = SIZE_MAX;
  std::vector<size_t> function_at_line{kNoFunction};
  std::unordered_map<size_t, size_t> function_of_numbered_line;
  std::vector<size_t> path;                   // the function at each depth
  // Where each function's calls were written beneath it: a brief tree
  // writes them once, at its first line.
  std::vector<size_t> expanded_at;  // by function; 0 for none yet
  std::vector<size_t> line_at_depth;          // the line of path's each
  size_t unit = 0;                            // spaces a level
  size_t line_number = 0;
  // The default layout writes a subtree again and never refers to a line;
  // --brief refers ("[see N]"), and still writes again a static function
  // of a header, which each file that includes it defines.
  bool written_again = false;
  bool refers = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    function_at_line.push_back(kNoFunction);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (trim(raw).empty()) continue;
    size_t printed = line_number;
    rest = raw;
    if (numbered && !split_number(raw, line_number, printed, rest)) {
      throw ImportError(line_number, "expected a numbered cflow line");
    }
    TreeLine line = posix ? posix_line(rest, line_number) : default_line(rest, line_number);
    if (unit == 0 && line.depth_spaces > 0) unit = line.depth_spaces;
    if (line.depth_spaces > 0 && line.depth_spaces % unit != 0) {
      throw ImportError(line_number, "an indent that is not a whole level");
    }
    const size_t depth = unit == 0 ? 0 : line.depth_spaces / unit;
    if (depth > path.size()) {
      throw ImportError(line_number, "a line more than one level below its caller");
    }
    size_t function;
    if (line.refers_to != 0) {
      refers = true;
      function = line.refers_to < line_number ? function_at_line[line.refers_to] : kNoFunction;
      if (function == kNoFunction) {
        const auto it = function_of_numbered_line.find(line.refers_to);
        if (it == function_of_numbered_line.end()) {
          throw ImportError(line_number, "refers to line " + std::to_string(line.refers_to) +
                                             ", which is not a function above");
        }
        function = it->second;
      }
    } else {
      function = find_or_add(line.name, line.file);
      if (places_.size() <= function) places_.resize(function + 1);
      if (places_[function].empty() && !line.file.empty() && !line.line.empty()) {
        places_[function].append(line.file).append(":").append(line.line);
      }
    }
    if (printed == line_number) {
      function_at_line[line_number] = function;
    } else {
      function_of_numbered_line[printed] = function;
    }
    path.resize(depth);
    if (depth > 0) {
      const size_t caller = path[depth - 1];
      const size_t caller_line = line_at_depth[depth - 1];
      if (expanded_at.size() <= caller) expanded_at.resize(functions_.size(), 0);
      if (expanded_at[caller] == 0) expanded_at[caller] = caller_line;
      // The default layout writes a subtree again at every call: its calls
      // are taken from the first, so that each has one site.
      if (expanded_at[caller] == caller_line) {
        calls_.emplace_back(caller, function);
      } else {
        written_again = true;
      }
    }
    path.push_back(function);
    line_at_depth.resize(depth);
    line_at_depth.push_back(line_number);
  }
  if (notes != nullptr && written_again && !refers) notes->not_brief = true;
}

void CflowProgram::give_calls(const CallSink& sink, ReadNotes* notes) const {
  // A name with definitions in two files is named file:name in each.
  std::unordered_map<std::string_view, std::string_view> defined_in;  // name -> a file
  std::unordered_map<std::string_view, bool> twice;
  for (const Key& k : functions_) {
    if (file(k).empty()) continue;
    auto [it, added] = defined_in.try_emplace(name(k), file(k));
    if (!added && it->second != file(k)) twice[name(k)] = true;
  }
  std::vector<std::string> names;
  names.reserve(functions_.size());
  for (const Key& k : functions_) {
    std::string shown;
    if (twice.count(name(k)) && !file(k).empty()) shown.append(file(k)).append(":");
    names.push_back(shown.append(name(k)));
    if (notes != nullptr) notes->saw(names.back(), !file(k).empty());
  }
  // cflow gives no call sites: a call stands at its caller's definition.
  for (const auto& [caller, callee] : calls_) {
    sink(names[caller], names[callee],
         caller < places_.size() ? std::string_view(places_[caller]) : std::string_view());
  }
}

}  // namespace recur
