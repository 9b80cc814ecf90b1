#include "stack/stack_graph.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "import/import_error.h"
#include "text_file.h"

namespace recur {

namespace {

// Leaves kind untouched when the word is none of the known ones, so a caller has to test the
// result before using it.
bool kind_named(std::string_view word, Frame::Kind& kind) {
  if (word == "static") {
    kind = Frame::STATIC;
  } else if (word == "dynamic") {
    kind = Frame::DYNAMIC;
  } else if (word == "dynamic,bounded" || word == "bounded,dynamic") {
    kind = Frame::BOUNDED;
  } else {
    return false;
  }
  return true;
}

// How little a frame of the kind tells: the larger, the less.
int vagueness(Frame::Kind kind) {
  switch (kind) {
    case Frame::NONE:
      return 0;
    case Frame::STATIC:
      return 1;
    case Frame::BOUNDED:
      return 2;
    case Frame::DYNAMIC:
      break;
  }
  return 3;
}

// Two frames of one function: the larger, of the vaguer kind.
Frame larger(const Frame& a, const Frame& b) {
  Frame both = a.bytes >= b.bytes ? a : b;
  if (vagueness(b.kind) > vagueness(both.kind)) both.kind = b.kind;
  if (vagueness(a.kind) > vagueness(both.kind)) both.kind = a.kind;
  both.without_return_address = a.without_return_address || b.without_return_address;
  return both;
}

std::string_view directory_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The mangling's nested name, N ... E, read component by component: a
// source name by its length, so that "C1E" within one (ADC1Enable) is no
// variant. A variant counts where it is the last component at the outer
// level, before the E that ends the name (template arguments may follow).
size_t variant_digit(std::string_view name) {
  const size_t colon = name.rfind(':');
  const size_t base = colon == std::string_view::npos ? 0 : colon + 1;
  const std::string_view s = name.substr(base);
  if (s.substr(0, 3) != "_ZN") return std::string_view::npos;
  size_t i = 3;
  while (i < s.size() && (s[i] == 'r' || s[i] == 'V' || s[i] == 'K' || s[i] == 'R' || s[i] == 'O')) ++i;
  size_t depth = 1;
  size_t candidate = std::string_view::npos;
  while (i < s.size()) {
    const char c = s[i];
    if (is_digit(c)) {
      size_t length = 0;
      while (i < s.size() && is_digit(s[i])) length = length * 10 + static_cast<size_t>(s[i++] - '0');
      if (length > s.size() - i) return std::string_view::npos;
      i += length;
      if (depth == 1) candidate = std::string_view::npos;
    } else if ((c == 'C' && i + 1 < s.size() && s[i + 1] >= '1' && s[i + 1] <= '5') ||
               (c == 'D' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '5')) {
      candidate = depth == 1 ? i + 1 : candidate;
      i += 2;
    } else if (c == 'B' && depth == 1) {
      ++i;  // an ABI tag: its source name follows
    } else if (c == 'S') {
      // A substitution: St, Sa ... or S [seq-id] _.
      if (i + 1 < s.size() && std::islower(static_cast<unsigned char>(s[i + 1]))) {
        i += 2;
      } else {
        const size_t end = s.find('_', i);
        if (end == std::string_view::npos) return std::string_view::npos;
        i = end + 1;
      }
      if (depth == 1) candidate = std::string_view::npos;
    } else if (c == 'T') {
      const size_t end = s.find('_', i);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 1;
    } else if (c == 'L') {
      // A literal, L type value E, or L _Z encoding E.
      ++depth;
      ++i;
      if (i < s.size() && s[i] != '_' && std::islower(static_cast<unsigned char>(s[i]))) {
        ++i;
        if (i < s.size() && s[i] == 'n') ++i;
        while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != 'E') ++i;
      }
    } else if (c == 'I' || c == 'N' || c == 'X' || c == 'J' || c == 'F' || c == 'Z') {
      ++depth;
      ++i;
    } else if (c == 'E') {
      if (--depth == 0) return candidate == std::string_view::npos ? candidate : base + candidate;
      ++i;
    } else if (c == 'A') {
      ++i;
      while (i < s.size() && is_digit(s[i])) ++i;
      if (i < s.size() && s[i] == '_') ++i;
    } else {
      ++i;  // a qualifier or a builtin type: one letter
    }
  }
  return std::string_view::npos;
}

bool frame_in_label(std::string_view label, Frame& frame) {
  // The label's lines, one of which is "N bytes (kind)"; VCG writes a
  // line's end in a string as \n.
  for (size_t at = 0; at <= label.size();) {
    size_t end = label.find("\\n", at);
    if (end == std::string_view::npos) end = label.size();
    std::string_view line = label.substr(at, end - at);
    at = end + 2;
    const size_t space = line.find(" bytes (");
    if (space == std::string_view::npos || line.back() != ')') continue;
    uint64_t bytes = 0;
    Frame::Kind kind = Frame::NONE;
    if (decimal(line.substr(0, space), bytes) &&
        kind_named(line.substr(space + 8, line.size() - space - 9), kind)) {
      frame = {kind, false, bytes};
      return true;
    }
  }
  return false;
}

uint32_t StackGraph::intern(std::string_view name) {
  const uint32_t id = names_.id(name);
  if (id == frames_.size()) {
    frames_.emplace_back();
    defined_.push_back(false);
    assembly_.push_back(false);
    registered_.push_back(false);
    frame_file_.push_back(UINT32_MAX);
    directory_of_.push_back(UINT32_MAX);
  }
  return id;
}

// Site i runs from site_starts_[i] to site_starts_[i + 1]. The vector starts with a 0, so a first
// site "a.c:3" makes it {0, 5} and gets id 0. Equal texts get separate ids, one for each call.
uint32_t StackGraph::intern_site(std::string_view site) {
  if (site.empty()) return NO_SITE;
  site_bytes_.append(site);
  site_starts_.push_back(site_bytes_.size());
  return static_cast<uint32_t>(site_starts_.size() - 2);
}

uint32_t StackGraph::caller(std::string_view name) {
  if (last_caller_id_ == NO_FUNCTION || name != last_caller_) {
    last_caller_id_ = local(name);
    last_caller_.assign(name);
  }
  return last_caller_id_;
}

// A file's local function (file.c:name) belongs to the directory of the
// .ci file that first names it; a .ci file of another directory that names
// it too has a function of its own (two util.c compiled in two
// directories), named with its directory.
uint32_t StackGraph::local(std::string_view name) {
  const uint32_t f = intern(name);
  if (!reading_ci_ || name.find(':') == std::string_view::npos) return f;
  const auto here = static_cast<uint32_t>(directories_.size() - 1);
  if (directory_of_[f] == UINT32_MAX) directory_of_[f] = here;
  if (directory_of_[f] == here) return f;
  const std::string& directory = directories_[here];
  const std::string moved = (directory.empty() ? std::string(".") : directory) + "/" + std::string(name);
  const bool seen = function(moved) != NO_FUNCTION;
  const uint32_t g = intern(moved);
  directory_of_[g] = here;
  if (!seen) {
    const std::string& first = directories_[directory_of_[f]];
    warnings_.push_back(std::string(name) + " is a local function of .ci files in two directories (" +
                        (first.empty() ? "." : first) + ", " + (directory.empty() ? "." : directory) +
                        "): the second is named " + moved);
  }
  return g;
}

void StackGraph::set_frame(uint32_t f, const Frame& frame) {
  const uint32_t before = frame_file_[f];
  if (frames_[f].kind == Frame::NONE || before == file_) {
    frames_[f] = frame;
    frame_file_[f] = file_;
    return;
  }
  const Frame& had = frames_[f];
  if (had.bytes != frame.bytes || had.kind != frame.kind) {
    const std::string_view n = name(f);
    if (n.substr(0, 2) == "_Z") {
      ++shared_defined_twice_;  // an inline or template function of C++
    } else {
      warnings_.push_back(std::string(n) + " is defined in " + files_[before] + " (" +
                          std::to_string(had.bytes) + " bytes) and in " + files_[file_] + " (" +
                          std::to_string(frame.bytes) + " bytes): the larger frame is counted");
    }
  }
  if (frame.bytes > had.bytes) frame_file_[f] = file_;
  frames_[f] = larger(had, frame);
}

uint32_t StackGraph::function(std::string_view name) const {
  const uint32_t id = names_.find(name);
  return id == NameIds::NONE ? NO_FUNCTION : id;
}

std::vector<uint32_t> StackGraph::functions_named(std::string_view name) const {
  if (!finder_ || finder_count_ != names_.size()) {
    finder_ = std::make_unique<NameFinder>(
        names_.size(), [this](uint32_t f) { return names_.name(f); },
        [this](std::string_view wanted) {
          const uint32_t f = names_.find(wanted);
          return f == NameIds::NONE ? NameFinder::NONE : f;
        });
    finder_count_ = names_.size();
  }
  std::vector<uint32_t> found = finder_->find(name);
  // A variant that shares another's body is that one.
  for (uint32_t& f : found) {
    if (f < same_.size()) f = same_[f];
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

void StackGraph::add_gcc(std::string_view text, std::string_view path) {
  graph_given_ = true;
  file_ = static_cast<uint32_t>(files_.size());
  files_.emplace_back(path);
  directories_.emplace_back(directory_of(path));
  last_caller_id_ = NO_FUNCTION;
  reading_ci_ = true;
  size_t defined = 0;
  size_t framed = 0;
  ReadNotes notes;
  notes.function = [&](std::string_view name, bool is_defined) {
    const uint32_t f = local(paths_.name(name, callee_scratch_));
    if (is_defined) {
      defined_[f] = true;
      ++defined;
    }
  };
  notes.label = [&](std::string_view name, std::string_view label) {
    Frame frame;
    if (!frame_in_label(label, frame)) return;
    ++framed;
    set_frame(local(paths_.name(name, callee_scratch_)), frame);
  };
  notes.indirect = [&](std::string_view caller, std::string_view site) {
    indirect_.push_back({this->caller(paths_.name(caller, caller_scratch_)),
                         intern_site(paths_.site(site, site_scratch_))});
  };
  read_gcc_callgraph(
      text,
      [&](std::string_view caller, std::string_view callee, std::string_view site) {
        const uint32_t from = this->caller(paths_.name(caller, caller_scratch_));
        calls_.push_back({from, local(paths_.name(callee, callee_scratch_)),
                          intern_site(paths_.site(site, site_scratch_))});
      },
      &notes);
  if (defined > 0 && framed == 0) ++ci_files_without_frames_;
}

void StackGraph::add_calls_of(std::string_view text, bool cflow) {
  graph_given_ = true;
  pointers_visible_ = false;
  last_caller_id_ = NO_FUNCTION;
  reading_ci_ = false;
  if (cflow) {
    cflow_.add(text);
    any_cflow_ = true;
    return;
  }
  // A DOT graph defines each function it shows with calls or none (one
  // reached only through a pointer is still a function); a function
  // without a .su line still has no frame.
  ReadNotes notes;
  notes.function = [&](std::string_view name, bool) { intern(name); };
  read_dot(
      text,
      [&](std::string_view caller, std::string_view callee, std::string_view site) {
        const uint32_t from = this->caller(caller);
        calls_.push_back({from, intern(callee), intern_site(site)});
      },
      &notes);
}

void StackGraph::add_su(std::string_view text) {
  for_each_line(text, [&](std::string_view line, size_t number) {
    if (line.empty()) return;
    // file:line[:column]:name TAB bytes TAB kind; clang++ writes some
    // functions as file:name.
    const size_t tab = line.find('\t');
    const size_t tab2 = tab == std::string_view::npos ? tab : line.find('\t', tab + 1);
    uint64_t bytes = 0;
    Frame::Kind kind = Frame::NONE;
    if (tab2 == std::string_view::npos || !decimal(line.substr(tab + 1, tab2 - tab - 1), bytes) ||
        !kind_named(line.substr(tab2 + 1), kind)) {
      throw ImportError(number, "expected 'file:line:name<TAB>bytes<TAB>static|dynamic|dynamic,bounded'");
    }
    const std::string_view where = line.substr(0, tab);
    // The name follows the first ":digits:" (and a column's "digits:").
    size_t colon = 0;
    size_t name_at = std::string_view::npos;
    bool column = false;
    while ((colon = where.find(':', colon)) != std::string_view::npos) {
      size_t digits = colon + 1;
      while (digits < where.size() && is_digit(where[digits])) ++digits;
      if (digits > colon + 1 && digits < where.size() && where[digits] == ':') {
        name_at = digits + 1;
        size_t end = name_at;
        while (end < where.size() && is_digit(where[end])) ++end;
        if (end > name_at && end < where.size() && where[end] == ':') {
          name_at = end + 1;
          column = true;
        }
        break;
      }
      ++colon;
    }
    if (name_at == std::string_view::npos) {
      name_at = where.find(':');  // no line: file:name
      if (name_at != std::string_view::npos) ++name_at;
    }
    if (name_at == std::string_view::npos || name_at >= where.size()) {
      throw ImportError(number, "expected 'file:line:name' before the first tab");
    }
    const Frame frame{kind, !column, bytes};
    const auto [it, added] = su_frames_.try_emplace(std::string(where.substr(name_at)), frame);
    if (!added) it->second = larger(it->second, frame);
  });
}

void StackGraph::finish() {
  if (!su_frames_.empty() && !graph_given_) {
    throw std::runtime_error(
        ".su files give frames but no calls: give the program's call graph with them "
        "(LLVM's DOT or cflow's, as recur-import reads them)");
  }
  if (any_cflow_) {
    cflow_.give_calls(
        [&](std::string_view caller, std::string_view callee, std::string_view site) {
          const uint32_t from = intern(caller);
          calls_.push_back({from, intern(callee), intern_site(site)});
        });
  }
  // Frames of the .su files: a function shown with one is defined. A
  // static name that several .su files give has the largest of their
  // frames, for NAME and for each NAME.N that linking made of it.
  if (!su_frames_.empty()) {
    for (uint32_t f = 0; f < names_.size(); ++f) {
      const std::string_view n = names_.name(f);
      auto found = su_frames_.find(std::string(n));
      if (found == su_frames_.end()) found = su_frames_.find(std::string(without_link_number(n)));
      if (found == su_frames_.end()) {
        const size_t colon = n.rfind(':');
        if (colon != std::string_view::npos) found = su_frames_.find(std::string(n.substr(colon + 1)));
      }
      if (found == su_frames_.end()) continue;
      frames_[f] = frames_[f].kind == Frame::NONE ? found->second : larger(frames_[f], found->second);
      defined_[f] = true;
    }
  }
  if (ci_files_without_frames_ > 0) {
    warnings_.push_back(std::to_string(ci_files_without_frames_) + " of " + std::to_string(files_.size()) +
                        " .ci files give no frame sizes: compile with -fcallgraph-info=su, not "
                        "-fcallgraph-info alone");
  }
  if (shared_defined_twice_ > 0) {
    warnings_.push_back(std::to_string(shared_defined_twice_) +
                        " C++ inline or template functions have frames that differ between the "
                        "files that define them: the largest of each is counted");
  }
  // A call to a variant that no file defines goes to the one that shares
  // its body.
  same_.resize(names_.size());
  for (uint32_t f = 0; f < names_.size(); ++f) {
    same_[f] = f;
    if (defined_[f]) continue;
    const size_t digit = variant_digit(names_.name(f));
    if (digit == std::string_view::npos) continue;
    std::string other(names_.name(f));
    if (other[digit] != '1' && other[digit] != '2') continue;
    other[digit] = other[digit] == '1' ? '2' : '1';
    const uint32_t g = function(other);
    if (g != NO_FUNCTION && defined_[g]) same_[f] = g;
  }
  for (Call& call : calls_) {
    call.from = same_[call.from];
    call.to = same_[call.to];
  }
  for (IndirectCall& call : indirect_) call.from = same_[call.from];
}

void StackGraph::add_object_call(uint32_t from, uint32_t to) {
  if (from < same_.size()) from = same_[from];
  if (to < same_.size()) to = same_[to];
  calls_.push_back({from, to, NO_SITE, true});
}

}  // namespace recur
