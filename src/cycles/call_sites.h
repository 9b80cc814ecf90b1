// Where the calls that recur-cycles shows are in the source: read from a
// sites file as recur-import --sites writes it, a line each,
//
//   caller callee site
//
// the names as they stand in call.grp, the site escaped as they are (\xHH,
// \\). A call's site is the first of its lines in the file. Only the calls
// asked for are kept, so the file's size costs time, not memory.
#ifndef RECUR_CYCLES_CALL_SITES_H_
#define RECUR_CYCLES_CALL_SITES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "procedure_table.h"
#include "worker_pool.h"

namespace recur {

class CallSites {
 public:
  void want(ProcedureId from, ProcedureId to);
  void want_cycle(const std::vector<ProcedureId>& cycle) {
    for (size_t i = 0; i + 1 < cycle.size(); ++i) want(cycle[i], cycle[i + 1]);
  }
  // Reads the file for the calls wanted, in stretches on the pool's
  // threads if there is one; throws InputError for a file that cannot be
  // read or a line that is not "caller callee site".
  void read(const std::string& path, const ProcedureTable& table, WorkerPool* pool = nullptr);
  // A site for a call that the file gives none (a resolved call's).
  void give(ProcedureId from, ProcedureId to, std::string site) {
    std::string& known = sites_[key(from, to)];
    if (known.empty()) known = std::move(site);
  }
  // The call's site, unescaped; empty when the file gives none.
  std::string_view site(ProcedureId from, ProcedureId to) const;

 private:
  struct Stretch;
  static uint64_t key(ProcedureId from, ProcedureId to) { return uint64_t{from} << 32 | to; }
  void scan(int fd, Stretch& stretch) const;
  void scan_stream(int fd, Stretch& stretch) const;
  static size_t line_at(int fd, uint64_t offset);

  std::unordered_map<uint64_t, std::string> sites_;  // wanted: "" until found
  std::unordered_map<std::string_view, ProcedureId> named_;  // the wanted calls' names
};

}  // namespace recur

#endif  // RECUR_CYCLES_CALL_SITES_H_
