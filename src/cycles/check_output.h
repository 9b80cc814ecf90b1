// recur-cycles as a build check: one finding for each knot, at the call
// that closes a shortest cycle through its first member, written as the
// compilers write diagnostics,
//
//   expr.c:71:9: warning: recursion: term -> expr -> term [knot of 3]
//
// ("note:" for a knot that is accepted; the program's name where the call
// has no site), or as a SARIF 2.1.0 log, whose results walk each cycle
// call by call.
#ifndef RECUR_CYCLES_CHECK_OUTPUT_H_
#define RECUR_CYCLES_CHECK_OUTPUT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cycles/call_sites.h"
#include "cycles/cycle_output.h"
#include "output_stream.h"
#include "procedure_table.h"

namespace recur {

struct KnotFinding {
  std::vector<ProcedureId> cycle;  // first member first and last
  size_t size = 0;                 // the knot's members
  bool accepted = false;
  bool resolved_only = false;  // a knot only through resolved calls
  // A knot that outgrew an accepted line: the line, the members it does
  // not hold, and the calls that joined them (the first is where the
  // finding is located, where its site is known).
  size_t grown_line = 0;
  std::vector<ProcedureId> new_members;
  std::vector<std::pair<ProcedureId, ProcedureId>> new_calls;
};

// allow: the allow file's path, named where a knot outgrew its line.
void write_diagnostics(const ProcedureTable& table, const std::vector<KnotFinding>& findings,
                       const CallSites& sites, const NameStyle& style, const std::string& allow,
                       OutputStream& out);

void write_sarif(const ProcedureTable& table, const std::vector<KnotFinding>& findings,
                 const CallSites& sites, const NameStyle& style, const std::string& allow,
                 std::string_view version, OutputStream& out);

// JSON text of a shown name or site: a string of valid UTF-8, where any
// byte that is not part of UTF-8 stands as the text \xHH.
std::string json_string(std::string_view text);

// A site as the compilers write it, FILE:LINE:COLUMN or FILE:LINE; the
// numbers 0 where the site holds none.
struct SourcePlace {
  std::string_view file;
  unsigned long line = 0;
  unsigned long column = 0;
};
SourcePlace place_of(std::string_view site);

}  // namespace recur

#endif  // RECUR_CYCLES_CHECK_OUTPUT_H_
