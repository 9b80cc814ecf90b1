/*
 * Gathers call graphs and stack frames from texts of several formats into one graph whose
 * functions are numbered by name. The add methods append calls as they read, but cflow's calls and
 * the .su frames are set aside, so the files can come in any order. finish() then lays these over
 * the rest and redirects calls to undefined constructor or destructor variants, so it has to run
 * after the last file and before the graph is read. frames_ and defined_ are indexed by the ids
 * that names_ gives and grow with it in intern().
 */
#include "stack/stack_graph.h"

#include <cctype>
#include <cstdlib>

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

// The other variant of a constructor or destructor (C1 and C2, D1 and
// D2), whose body GCC shares: "" for a name that is none.
std::string other_variant(std::string_view name) {
  // The last occurrence is the one taken, and the digit one past its start is flipped: in
  // _ZN3FooC1Ev "C1E" is found at 7, so character 8 becomes 2 and the result is _ZN3FooC2Ev. Names
  // that do not begin with _Z are left alone.
  for (const std::string_view pair : {"C1E", "C2E", "D1E", "D2E", "C1I", "C2I"}) {
    const size_t at = name.rfind(pair);
    if (at == std::string_view::npos || name.substr(0, 2) != "_Z") continue;
    std::string other(name);
    other[at + 1] = pair[1] == '1' ? '2' : '1';
    return other;
  }
  return "";
}

}  // namespace

// Takes the first line that parses in full and leaves frame as it was when none does, which is how
// add_gcc avoids wiping a frame with a label that has none.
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
    // The 8 skips " bytes (" and the 9 takes off the closing parenthesis too: in "16 bytes
    // (static)" space is 2 and the size 17, so the word is the 6 characters from 10 on.
    if (decimal(line.substr(0, space), bytes) &&
        kind_named(line.substr(space + 8, line.size() - space - 9), kind)) {
      frame = {kind, bytes};
      return true;
    }
  }
  return false;
}

uint32_t StackGraph::intern(std::string_view name) {
  const uint32_t id = names_.id(name);
  // An id equal to the size of frames_ is a new one. Adding to both vectors here, and nowhere
  // else, keeps each id a valid index into them.
  if (id == frames_.size()) {
    frames_.emplace_back();
    defined_.push_back(false);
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
  // The id is tested as well as the name, since before the first call last_caller_ is empty and
  // would match an empty name.
  if (last_caller_id_ == NO_FUNCTION || name != last_caller_) {
    last_caller_id_ = intern(name);
    last_caller_.assign(name);
  }
  return last_caller_id_;
}

uint32_t StackGraph::function(std::string_view name) const {
  const uint32_t id = names_.find(name);
  return id == NameIds::NONE ? NO_FUNCTION : id;
}

void StackGraph::add_gcc(std::string_view text) {
  ReadNotes notes;
  // The flag is set but never cleared, so a file that merely declares a function does not undo the
  // definition seen in another.
  notes.function = [&](std::string_view name, bool defined) {
    if (defined) defined_[intern(name)] = true;
  };
  notes.label = [&](std::string_view name, std::string_view label) {
    Frame frame;
    if (frame_in_label(label, frame)) frames_[intern(name)] = frame;
  };
  notes.indirect = [&](std::string_view caller, std::string_view site) {
    indirect_.push_back({intern(caller), intern_site(site)});
  };
  read_gcc_callgraph(
      text,
      [&](std::string_view caller, std::string_view callee, std::string_view site) {
        const uint32_t from = this->caller(caller);
        calls_.push_back({from, intern(callee), intern_site(site)});
      },
      &notes);
}

// One such file turns pointers_visible_ off for the whole graph, even beside GCC files, because
// calls through pointers may now be absent from part of it.
void StackGraph::add_calls_of(std::string_view text, bool cflow) {
  pointers_visible_ = false;
  if (cflow) {
    // The calls of cflow texts are held in cflow_ until finish(), as all of them make up one
    // program.
    cflow_.add(text);
    any_cflow_ = true;
    return;
  }
  // A DOT graph defines each function it shows with calls or none: a
  // function without a .su line still has no frame.
  read_dot(
      text,
      [&](std::string_view caller, std::string_view callee, std::string_view site) {
        const uint32_t from = this->caller(caller);
        calls_.push_back({from, intern(callee), intern_site(site)});
      });
}

void StackGraph::add_su(std::string_view text) {
  for_each_line(text, [&](std::string_view line, size_t number) {
    if (line.empty()) return;
    // file:line[:column]:name TAB bytes TAB kind
    const size_t tab = line.find('\t');
    // A missing first tab carries over as npos, so the one test of tab2 below covers both tabs and
    // keeps substr from being given a bad position.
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
    // In "a.c:12:5:main" colon stops at 3, name_at is first 7 and then, past the column, 9. A
    // colon without digits and a second colon after it is passed over, so colons in a path do no
    // harm. colon stays at the end of the file part, which is cut there below.
    while ((colon = where.find(':', colon)) != std::string_view::npos) {
      size_t digits = colon + 1;
      while (digits < where.size() && std::isdigit(static_cast<unsigned char>(where[digits]))) ++digits;
      if (digits > colon + 1 && digits < where.size() && where[digits] == ':') {
        name_at = digits + 1;
        size_t column = name_at;
        while (column < where.size() && std::isdigit(static_cast<unsigned char>(where[column]))) ++column;
        if (column > name_at && column < where.size() && where[column] == ':') name_at = column + 1;
        break;
      }
      ++colon;
    }
    if (name_at == std::string_view::npos || name_at >= where.size()) {
      throw ImportError(number, "expected 'file:line:name' before the first tab");
    }
    const std::string name(where.substr(name_at));
    const std::string file(where.substr(0, colon));
    // The first frame of a name is kept. A repeat from the same file changes nothing, while one
    // from another file marks the name for good, and finish() then passes it over.
    const auto [it, added] = su_frames_.try_emplace(name, SuFrame{{kind, bytes}, file, false});
    if (!added && it->second.file != file) it->second.ambiguous = true;
  });
}

void StackGraph::finish() {
  // This has to come first: it can add functions, and the loops below size and index by the number
  // of names.
  if (any_cflow_) {
    cflow_.give_calls(
        [&](std::string_view caller, std::string_view callee, std::string_view site) {
          const uint32_t from = intern(caller);
          calls_.push_back({from, intern(callee), intern_site(site)});
        });
  }
  // Frames of the .su files: a function shown with one is defined.
  for (uint32_t f = 0; f < names_.size(); ++f) {
    // A .su frame replaces one from a GCC label. Names found only in .su files are not interned,
    // so they do not become functions of the graph.
    const auto found = su_frames_.find(std::string(names_.name(f)));
    if (found == su_frames_.end() || found->second.ambiguous) continue;
    frames_[f] = found->second.frame;
    defined_[f] = true;
  }
  // A call to a variant that no file defines goes to the one that shares
  // its body.
  std::vector<uint32_t> same(names_.size());
  for (uint32_t f = 0; f < names_.size(); ++f) {
    same[f] = f;
    if (defined_[f]) continue;
    const std::string other = other_variant(names_.name(f));
    if (other.empty()) continue;
    const uint32_t g = function(other);
    if (g != NO_FUNCTION && defined_[g]) same[f] = g;
  }
  for (Call& call : calls_) {
    call.from = same[call.from];
    call.to = same[call.to];
  }
  for (IndirectCall& call : indirect_) call.from = same[call.from];
}

}  // namespace recur
