/*
 * Tells the formats apart and checks text that is already calls. Sniffing goes from the surest
 * sign to the weakest: GCC's opening word, then a full parse as calls, then a DOT header, then the
 * shape of a cflow line. The parse is check_calls without a sink, its ImportError meaning "not
 * this format"; the import runs it again with a sink to count the calls.
 */
#include "import/readers.h"

#include <cctype>
#include <string>

#include "call_graph_file.h"

namespace recur {

namespace {

// The first line that is not blank, without its indentation; empty if the text is all white space.
// With no newline, find gives npos and substr takes the rest.
std::string_view first_line(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  text.remove_prefix(at);
  return text.substr(0, text.find('\n'));
}

// The word must end there: "graph" matches "graph {" but not "graphs" or "graph_1".
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  if (text.size() == word.size()) return true;
  const auto next = static_cast<unsigned char>(text[word.size()]);
  return !std::isalnum(next) && next != '_';
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  if (name == "gcc") return Format::GCC;
  if (name == "cflow") return Format::CFLOW;
  if (name == "dot") return Format::DOT;
  if (name == "calls") return Format::CALLS;
  return std::nullopt;
}

// Whether a DOT graph starts the text: comments and '#' lines, then
// "strict"?, "digraph" or "graph", an ID perhaps, and '{'.
bool starts_as_dot(std::string_view text) {
  size_t at = 0;
  auto skip_space_and_comments = [&] {
    for (;;) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      const std::string_view rest = text.substr(at);
      if (rest.substr(0, 2) == "/*") {
        const size_t end = rest.find("*/", 2);
        // An unclosed comment swallows the rest, so no '{' is found and the text is not DOT.
        at = end == std::string_view::npos ? text.size() : at + end + 2;
      } else if (rest.substr(0, 2) == "//" || rest.substr(0, 1) == "#") {
        const size_t end = rest.find('\n');
        at = end == std::string_view::npos ? text.size() : at + end + 1;
      } else {
        return;
      }
    }
  };
  // Moves past the word only on a match, so a failed try leaves the place for the next one.
  auto keyword = [&](std::string_view word) {
    skip_space_and_comments();
    if (!starts_with_word(text.substr(at), word)) return false;
    at += word.size();
    return true;
  };
  // The result is ignored because the word is optional.
  keyword("strict");
  if (!keyword("digraph") && !keyword("graph")) return false;
  skip_space_and_comments();
  if (at < text.size() && text[at] == '"') {
    const size_t end = text.find('"', at + 1);
    if (end == std::string_view::npos) return false;
    at = end + 1;
  } else {
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) ||
                                text[at] == '_' || text[at] == '.' || text[at] == '-')) {
      ++at;
    }
  }
  skip_space_and_comments();
  return at < text.size() && text[at] == '{';
}

std::optional<Format> sniff_format(std::string_view text) {
  const std::string_view line = first_line(text);
  // Blank text is refused here, before the check for calls, which has nothing to object to in text
  // without any.
  if (line.empty()) return std::nullopt;
  // VCG: "graph: {".
  if (line.substr(0, 6) == "graph:") return Format::GCC;
  // Whole calls read as calls, whatever their names look like.
  try {
    check_calls(text);
    return Format::CALLS;
  } catch (const ImportError&) {
  }
  if (starts_as_dot(text)) return Format::DOT;
  // cflow: "N name: ..." or "[N ]name() ..."
  size_t at = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  std::string_view rest = line;
  // In "1 main: int (void), <a.c 3>" the number goes, and the ": " after "main" with no space
  // before it marks the POSIX layout. If that fails, rest stays without its number for the test
  // below, so "1 main() <...>" is recognised too.
  if (at > 0 && at < line.size() && line[at] == ' ') {
    rest = line.substr(at + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t colon = rest.find(": ");
    if (colon != std::string_view::npos && colon > 0 &&
        rest.substr(0, colon).find(' ') == std::string_view::npos) {
      return Format::CFLOW;
    }
  }
  const size_t parens = rest.find("()");
  if (parens != std::string_view::npos && parens > 0 &&
      rest.substr(0, parens).find_first_of(" \t") == std::string_view::npos) {
    return Format::CFLOW;
  }
  return std::nullopt;
}

std::string_view calls_before_end_mark(std::string_view text) {
  return text.substr(0, text.find(static_cast<char>(END_MARK)));
}

// "a.cc:_Z1fv" gives "_Z1fv", while "a.c:f" and "a.cc:_ZL1gv" keep their file, since another file
// may have a different function of that name.
std::string_view shared_cpp_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return name;
  const std::string_view bare = name.substr(colon + 1);
  // _ZL: internal linkage; _GLOBAL__N: an anonymous namespace's.
  if (bare.size() < 3 || bare.substr(0, 2) != "_Z" || bare[2] == 'L' ||
      bare.find("_GLOBAL__N") != std::string_view::npos) {
    return name;
  }
  return bare;
}

// Read as recur reads it: the text must be whole calls to its end. A call
// cut short is pointed at by its first name's line.
void check_calls(std::string_view text, const CallSink* sink) {
  InputStream input(text);
  NameBuffer caller;
  NameBuffer callee;
  for (;;) {
    // Taken before the read, which may stop anywhere inside a broken call.
    const size_t start = input.offset();
    const int result = read_call(input, caller, callee);
    if (result == WHOLE_CALL) {
      if (sink != nullptr) (*sink)(caller.table_name(), callee.table_name(), "");
      continue;
    }
    if (result == END_OF_INPUT) return;
    size_t at = start;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t line = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
    throw ImportError(line, "not a whole call: expected 'caller -> callee'");
  }
}

}  // namespace recur
