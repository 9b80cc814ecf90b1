/*
 * Finds the source places of a chosen set of calls in a sites file. Calls are registered with
 * want; read then cuts the file into byte ranges, scans them and merges the results in file order,
 * and site answers from the merged map. Concurrent scans only read sites_ and named_, and each
 * writes to its own Stretch, so they need no lock. A scan keeps its errors in the Stretch, and
 * read throws them once the scans have ended.
 */
#include "cycles/call_sites.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "byte_classes.h"
#include "cycles/cycle_output.h"
#include "input_error.h"

namespace recur {

// Asking again for a call keeps the entry and any site already found.
void CallSites::want(ProcedureId from, ProcedureId to) { sites_.try_emplace(key(from, to)); }

std::string_view CallSites::site(ProcedureId from, ProcedureId to) const {
  const auto found = sites_.find(key(from, to));
  // The view points into sites_, so it lasts no longer than that entry.
  return found == sites_.end() ? std::string_view() : std::string_view(found->second);
}

namespace {

// The fields of one line, split on separators.
size_t split(std::string_view line, std::string_view (&fields)[4]) {
  size_t count = 0;
  for (size_t at = 0; at < line.size();) {
    while (at < line.size() && SEPARATOR[static_cast<unsigned char>(line[at])]) ++at;
    if (at == line.size()) break;
    const size_t start = at;
    while (at < line.size() && !SEPARATOR[static_cast<unsigned char>(line[at])]) ++at;
    // Fields past the fourth are counted but not stored. Missing ones stay empty, so a caller
    // checks the count before it uses them.
    if (count < 4) fields[count] = line.substr(start, at - start);
    ++count;
  }
  return count;
}

constexpr size_t kBlock = size_t{1} << 20;
constexpr uint64_t kNone = UINT64_MAX;

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

}  // namespace

// One stretch of the file: the lines that start in [begin, end), the last
// read on past end. What it finds is its own until the stretches are
// merged, the earliest line of the file first.
struct CallSites::Stretch {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t fault_at = kNone;  // a malformed line's offset, the first
  std::string fault;
  int read_error = 0;
  std::unordered_map<uint64_t, std::pair<uint64_t, std::string>> found;  // call -> offset, site
};

// Takes the lines that start in the stretch, reading blocks of 1 MiB; a line cut by a block's end
// is gathered in line across reads. pread leaves the file offset alone, so several threads can
// share fd.
void CallSites::scan(int fd, Stretch& stretch) const {
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  std::string line;
  uint64_t line_at = stretch.begin;  // where line starts
  bool skipping = stretch.begin > 0;  // to the first line that starts here
  if (skipping) {
    // A line starts at begin when the byte before it ends one.
    char before = 0;
    // With begin at 1048576, a newline at byte 1048575 means a line starts here; otherwise the
    // line belongs to an earlier stretch, which reads on to finish it.
    if (::pread(fd, &before, 1, static_cast<off_t>(stretch.begin - 1)) == 1 && before == '\n') {
      skipping = false;
    }
  }
  auto each_line = [&](std::string_view text, uint64_t at) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string_view fields[4];
    const size_t count = split(text, fields);
    if (count == 0) return;
    if (count != 3) {
      stretch.fault_at = at;
      stretch.fault = "expected 'caller callee site'";
      return;
    }
    const auto from = named_.find(fields[0]);
    if (from == named_.end()) return;
    const auto to = named_.find(fields[1]);
    if (to == named_.end()) return;
    const uint64_t call = key(from->second, to->second);
    // Within a stretch, the first line of a wanted call is the one kept.
    if (!sites_.count(call) || stretch.found.count(call)) return;
    std::string site;
    if (!unescape_shown(fields[2], site) || site.empty()) {
      stretch.fault_at = at;
      stretch.fault = "a site with an escape that is not \\xHH or \\\\";
      return;
    }
    stretch.found.emplace(call, std::make_pair(at, std::move(site)));
  };
  for (uint64_t offset = stretch.begin; stretch.fault_at == kNone;) {
    ssize_t got = ::pread(fd, buffer.get(), kBlock, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      stretch.read_error = errno;
      return;
    }
    if (got == 0) {
      // The last line of the file may lack a newline.
      if (!skipping && !line.empty() && line_at < stretch.end) each_line(line, line_at);
      return;
    }
    const std::string_view block(buffer.get(), static_cast<size_t>(got));
    size_t at = 0;
    while (at < block.size() && stretch.fault_at == kNone) {
      const size_t newline = block.find('\n', at);
      const size_t stop = newline == std::string_view::npos ? block.size() : newline;
      if (!skipping) line.append(block.substr(at, stop - at));
      if (newline == std::string_view::npos) break;
      if (!skipping) {
        if (line_at >= stretch.end) return;
        each_line(line, line_at);
        line.clear();
      }
      skipping = false;
      at = newline + 1;
      // Offsets count from the start of the file: a newline at 10 in a block read from 1048576
      // puts the next line at 1048587.
      line_at = offset + at;
      if (line_at >= stretch.end) return;
    }
    offset += static_cast<uint64_t>(got);
  }
}

void CallSites::read(const std::string& path, const ProcedureTable& table, WorkerPool* pool) {
  // Both ends of each wanted call are entered by name, so scan can turn a field into an id or drop
  // its line early. The keys are views, so the names' text must stay in place while the scans run.
  for (const auto& [wanted, site] : sites_) {
    named_.emplace(table.name(static_cast<ProcedureId>(wanted >> 32)),
                   static_cast<ProcedureId>(wanted >> 32));
    named_.emplace(table.name(static_cast<ProcedureId>(wanted & 0xFFFFFFFF)),
                   static_cast<ProcedureId>(wanted & 0xFFFFFFFF));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw InputError(0, std::strerror(errno));
  const Closer closer{fd};
  struct stat status;
  if (::fstat(fd, &status) != 0) throw InputError(0, std::strerror(errno));
  // A file that is not regular (a pipe) is one stretch, read to its end.
  const bool regular = S_ISREG(status.st_mode);
  const uint64_t size = regular ? static_cast<uint64_t>(status.st_size) : UINT64_MAX;
  const size_t threads = pool != nullptr && regular ? pool->size() : 1;
  // A stretch spans at least one block, except in a smaller file, and there are up to four per
  // thread: 10 MiB with 2 threads gives min(8, 10) = 8, and an empty file gives 1.
  const size_t count = std::max<size_t>(1, std::min<size_t>(4 * threads, size / kBlock));
  std::vector<Stretch> stretches(count);
  for (size_t i = 0; i < count; ++i) {
    stretches[i].begin = size == UINT64_MAX ? 0 : size / count * i;
    // The last end is open, so the bytes left over by the division are still read.
    stretches[i].end = i + 1 == count ? UINT64_MAX : size / count * (i + 1);
  }
  if (!regular) {
    scan_stream(fd, stretches[0]);
  } else if (pool != nullptr && count > 1) {
    pool->run(count, [&](size_t i) { scan(fd, stretches[i]); });
  } else {
    for (Stretch& stretch : stretches) scan(fd, stretch);
  }
  uint64_t fault_at = kNone;
  std::string fault;
  // A read error outranks a malformed line, and of the malformed lines the lowest offset is
  // reported, whichever thread finished first. Nothing has been merged yet, so a throw here leaves
  // the sites as they were.
  for (const Stretch& stretch : stretches) {
    if (stretch.read_error != 0) throw InputError(0, std::strerror(stretch.read_error));
    if (stretch.fault_at < fault_at) {
      fault_at = stretch.fault_at;
      fault = stretch.fault;
    }
  }
  if (fault_at != kNone) throw InputError(line_at(fd, fault_at), fault);
  // The first site of each call in the file's order: the earliest stretch's.
  for (const Stretch& stretch : stretches) {
    for (const auto& [call, found] : stretch.found) {
      std::string& site = sites_[call];
      if (site.empty()) site = found.second;
    }
  }
}

// A stream is read as one stretch from its start.
void CallSites::scan_stream(int fd, Stretch& stretch) const {
  // pread fails on a pipe: the bytes are taken into a file of memory first.
  std::string text;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      stretch.read_error = errno;
      return;
    }
    if (got == 0) break;
    text.append(buffer.get(), static_cast<size_t>(got));
  }
  const int copy = ::memfd_create("sites", MFD_CLOEXEC);
  if (copy < 0) {
    stretch.read_error = errno;
    return;
  }
  const Closer closer{copy};
  for (size_t at = 0; at < text.size();) {
    const ssize_t put = ::write(copy, text.data() + at, text.size() - at);
    if (put <= 0) {
      stretch.read_error = errno;
      return;
    }
    at += static_cast<size_t>(put);
  }
  stretch.end = UINT64_MAX;
  scan(copy, stretch);
}

size_t CallSites::line_at(int fd, uint64_t offset) {
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  size_t line = 1;
  for (uint64_t at = 0; at < offset;) {
    const ssize_t got = ::pread(fd, buffer.get(), std::min<uint64_t>(kBlock, offset - at),
                                static_cast<off_t>(at));
    if (got <= 0) break;
    line += static_cast<size_t>(std::count(buffer.get(), buffer.get() + got, '\n'));
    at += static_cast<uint64_t>(got);
  }
  return line;
}

}  // namespace recur
