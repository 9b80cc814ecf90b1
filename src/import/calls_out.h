// The calls recur-import writes: "caller -> callee", one a line, names in
// the form recur reads back as exactly those names.
//
// A name is written as it is, but for the bytes that recur would not keep
// in a name or would take for something else: 0x00 to 0x20 (the separators,
// 0x1A and 0x00 among them) and 0x7F are written as \xHH (two lowercase hex
// digits), and a backslash as \\. So every name written is one name to
// recur, and different names stay different. Mangled C++ names, like the
// names of C, hold none of those bytes and are written unchanged. A name
// must not be empty.
#ifndef RECUR_IMPORT_CALLS_OUT_H_
#define RECUR_IMPORT_CALLS_OUT_H_

#include <string>
#include <string_view>

#include "output_stream.h"

namespace recur {

std::string call_graph_name(std::string_view name);
// call_graph_name(name), written to out.
void write_name(std::string_view name, OutputStream& out);

inline void write_call(std::string_view caller, std::string_view callee,
                       OutputStream& out) {
  write_name(caller, out);
  out.write(" -> ");
  write_name(callee, out);
  out.put('\n');
}

}  // namespace recur

#endif  // RECUR_IMPORT_CALLS_OUT_H_
