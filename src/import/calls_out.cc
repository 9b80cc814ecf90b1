/*
 * Looks through a name first and builds an escaped string only if some byte needs it.
 */
#include "import/calls_out.h"

#include "names.h"

namespace recur {

namespace {

// Unsigned, so bytes from 0x80 up do not compare as below 0x20.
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

std::string call_graph_name(std::string_view name) { return escaped_name(name, true); }

}  // namespace recur
