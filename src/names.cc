/*
 * Escapes names for writing, undoes those escapes, and resolves a name a user typed to the ids of
 * the functions it may mean. Lookup goes from strict to loose and stops at the first step that
 * matches, so looser matches are never mixed in. Its indexes are filled by walking the ids
 * upwards, and clone suffixes are stripped from the indexed names and the wanted one alike, so
 * that the two sides can meet. A const lookup fills them, so first lookups on one shared finder
 * must not run at the same time.
 */
#include "names.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace recur {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The FILE: that GCC puts before a local function's name: up to the last
// colon, where the name after it holds none of C++'s "::".
size_t file_prefix(std::string_view name) {
  // The result is the offset where the name itself starts, 0 for no prefix: a.c:helper gives 4,
  // Tree::depth gives 0.
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return 0;
  if (name[colon - 1] == ':') return 0;  // C++'s ::
  return colon + 1;
}

// A demangled name without its parameter list and what follows it
// (Tree::depth(int) const: Tree::depth); the same name where it has none.
std::string_view without_parameters(std::string_view name) {
  // Starting at the last ')' skips a trailing const, and counting depth cuts f(void (*)(int)) at
  // its outer parenthesis, giving f. A match at 0, as in (anonymous namespace)::f, leaves the name
  // whole.
  size_t end = name.size();
  while (end > 0 && name[end - 1] != ')') --end;
  if (end == 0) return name;
  int depth = 0;
  for (size_t at = end; at-- > 0;) {
    if (name[at] == ')') ++depth;
    if (name[at] == '(' && --depth == 0) return at == 0 ? name : name.substr(0, at);
  }
  return name;
}

void add(std::unordered_map<std::string, std::vector<uint32_t>>& index, std::string_view key,
         uint32_t id) {
  std::vector<uint32_t>& ids = index[std::string(key)];
  // Callers add ids in ascending order, so a repeat under one key can only be the last entry.
  if (ids.empty() || ids.back() != id) ids.push_back(id);
}

bool looks_like_cpp(std::string_view name) {
  return name.find("::") != std::string_view::npos || name.find('(') != std::string_view::npos ||
         name.find('<') != std::string_view::npos || name.find('~') != std::string_view::npos;
}

}  // namespace

std::string shown_name(std::string_view name) { return escaped_name(name, false); }

std::string escaped_name(std::string_view name, bool space_too) {
  const unsigned char last = space_too ? 0x20 : 0x1F;
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be escaped; unsigned,
    // UTF-8 passes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= last || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

// On false, out holds only what was decoded before the bad escape.
bool unescape_shown(std::string_view text, std::string& out) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
               hex(text[i + 3]) >= 0) {
      out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

std::string demangled(std::string_view name) {
  const size_t file = file_prefix(name);
  const std::string mangled(name.substr(file));
  // Without this test the demangler would read a plain C name as a type code: f would become
  // float.
  if (mangled.rfind("_Z", 0) != 0) return "";
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (plain == nullptr) return "";
  std::string shown = std::string(name.substr(0, file)) + plain;
  // The demangler allocates its result with malloc, and the caller owns it.
  std::free(plain);
  return shown;
}

std::string_view without_link_number(std::string_view name) {
  size_t at = name.size();
  while (at > 0 && is_digit(name[at - 1])) --at;
  return at < name.size() && at > 1 && name[at - 1] == '.' ? name.substr(0, at - 1) : name;
}

std::string_view without_clone_suffix(std::string_view name) {
  // Suffixes stack, so passes repeat until one changes nothing: f.isra.0.constprop.1 becomes
  // f.isra.0, then f.
  for (;;) {
    const std::string_view before = name;
    // .part.N .isra.N .constprop.N .cold.N and clang's .N: digits after a dot.
    name = without_link_number(name);
    for (const std::string_view suffix : {".part", ".isra", ".constprop", ".cold"}) {
      if (name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
    }
    if (name == before) return name;
  }
}

const std::vector<uint32_t>* NameFinder::in(const Index& index, std::string_view key) const {
  const auto found = index.find(std::string(key));
  return found == index.end() ? nullptr : &found->second;
}

void NameFinder::make_plain() const {
  if (plain_made_) return;
  plain_made_ = true;
  for (uint32_t id = 0; id < count_; ++id) {
    const std::string_view name = name_of_(id);
    const size_t file = file_prefix(name);
    if (file > 0) add(bare_, name.substr(file), id);
    const std::string_view plain = without_clone_suffix(name);
    if (plain.size() < name.size()) add(unsuffixed_, plain, id);
    // For a.c:helper.isra.0 the line above adds a.c:helper and this one helper.
    if (file > 0) add(unsuffixed_, without_clone_suffix(name.substr(file)), id);
  }
}

void NameFinder::make_demangled() const {
  if (demangled_made_) return;
  demangled_made_ = true;
  for (uint32_t id = 0; id < count_; ++id) {
    const std::string_view name = name_of_(id);
    if (name.find("_Z") == std::string_view::npos) continue;
    // Stripped first, since the demangler would otherwise add the suffix to its text as a [clone
    // ...] note.
    const std::string full = demangled(without_clone_suffix(name));
    if (full.empty()) continue;
    const std::string_view shown = full;
    // Taken from the raw name, as the "::" in demangled text would hide the prefix; demangled
    // keeps the prefix, so the offset fits both.
    const size_t file = file_prefix(name);
    for (const std::string_view form : {shown, shown.substr(file)}) {
      add(demangled_, form, id);
      const std::string_view bare = without_parameters(form);
      if (bare.size() < form.size()) add(demangled_, bare, id);
    }
  }
}

std::vector<uint32_t> NameFinder::find(std::string_view wanted) const {
  const uint32_t exact = exact_(wanted);
  if (exact != NONE) return {exact};
  make_plain();
  if (const auto* ids = in(bare_, wanted)) return *ids;
  const std::string_view plain = without_clone_suffix(wanted);
  if (looks_like_cpp(plain)) {
    make_demangled();
    if (const auto* ids = in(demangled_, plain)) return *ids;
  }
  // Only a wanted name that lost a suffix gives a new key here: f.isra.0 can now find f.
  if (plain.size() < wanted.size()) {
    const uint32_t again = exact_(plain);
    if (again != NONE) return {again};
    if (const auto* ids = in(bare_, plain)) return *ids;
  }
  // The reverse case: f finds a function known only as f.part.0.
  if (const auto* ids = in(unsuffixed_, plain)) return *ids;
  return {};
}

}  // namespace recur
