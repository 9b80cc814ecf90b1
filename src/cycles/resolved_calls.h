// The calls through pointers that recur-import --resolved wrote: each
// "calls SITE NAME..." line after its comment, "# by function type, in
// CALLER" or "# by class hierarchy, in CALLER"; the unresolved sites'
// comments, and any other, passed over.
#ifndef RECUR_CYCLES_RESOLVED_CALLS_H_
#define RECUR_CYCLES_RESOLVED_CALLS_H_

#include <string>
#include <string_view>
#include <vector>

namespace recur {

struct ResolvedSite {
  std::string caller;
  std::string site;
  bool by_class = false;
  std::vector<std::string> targets;
};

// Throws InputError with the line for one not in that form.
std::vector<ResolvedSite> read_resolved_calls(std::string_view text);

}  // namespace recur

#endif  // RECUR_CYCLES_RESOLVED_CALLS_H_
