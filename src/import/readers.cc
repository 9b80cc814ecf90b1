#include "import/readers.h"

#include <cctype>
#include <string>

#include "call_graph_file.h"

namespace recur {

namespace {

std::string_view first_line(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  text.remove_prefix(at);
  return text.substr(0, text.find('\n'));
}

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

std::optional<Format> sniff_format(std::string_view text) {
  const std::string_view line = first_line(text);
  if (line.empty()) return std::nullopt;
  // VCG: "graph: {"; DOT: "digraph", "strict digraph", a comment.
  if (line.substr(0, 6) == "graph:") return Format::GCC;
  if (starts_with_word(line, "digraph") || starts_with_word(line, "strict") ||
      starts_with_word(line, "graph") || line.substr(0, 2) == "/*" ||
      line.substr(0, 2) == "//") {
    return Format::DOT;
  }
  // cflow: "N name: ..." or "[N ]name() ..."
  size_t at = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  std::string_view rest = line;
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
  // Otherwise: calls, if the text reads as calls.
  try {
    check_calls(text);
    return Format::CALLS;
  } catch (const ImportError&) {
    return std::nullopt;
  }
}

// Read as recur reads it: the text must be whole calls to its end. A call
// cut short is pointed at by its first name's line.
void check_calls(std::string_view text) {
  InputStream input(text);
  NameBuffer caller;
  NameBuffer callee;
  for (;;) {
    const size_t start = input.offset();
    const int result = read_call(input, caller, callee);
    if (result == WHOLE_CALL) continue;
    if (result == END_OF_INPUT) return;
    size_t at = start;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t line = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
    throw ImportError(line, "not a whole call: expected 'caller -> callee'");
  }
}

}  // namespace recur
