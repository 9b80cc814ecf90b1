/*
 * Escapes names for output, scanning first so that a name with nothing to escape is written
 * without building a string.
 */
#include "import/calls_out.h"

namespace recur {

namespace {

// Must match the bytes call_graph_name escapes; unsigned, so that bytes from 0x80 up do not
// compare as negative.
bool needs_escape(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '\\'; }

}  // namespace

void write_name(std::string_view name, OutputStream& out) {
  for (const char ch : name) {
    if (needs_escape(static_cast<unsigned char>(ch))) {
      out.write(call_graph_name(name));
      return;
    }
  }
  out.write(name);  // as nearly every name is
}

std::string call_graph_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      // A space, 0x20, gives digits 2 and 0.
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

}  // namespace recur
