#include "cycles/call_sites.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "byte_classes.h"
#include "cycles/cycle_output.h"
#include "cycles/input_error.h"

namespace recur {

void CallSites::want(ProcedureId from, ProcedureId to) {
  if (sites_.try_emplace(key(from, to)).second) ++missing_;
}

std::string_view CallSites::site(ProcedureId from, ProcedureId to) const {
  const auto found = sites_.find(key(from, to));
  return found == sites_.end() ? std::string_view() : std::string_view(found->second);
}

void CallSites::take(std::string_view caller, std::string_view callee, std::string_view site,
                     size_t line) {
  const auto from = named_.find(caller);
  if (from == named_.end()) return;
  const auto to = named_.find(callee);
  if (to == named_.end()) return;
  const auto wanted = sites_.find(key(from->second, to->second));
  if (wanted == sites_.end() || !wanted->second.empty()) return;
  if (!unescape_shown(site, wanted->second) || wanted->second.empty()) {
    throw InputError(line, "a site with an escape that is not \\xHH or \\\\");
  }
  --missing_;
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
    if (count < 4) fields[count] = line.substr(start, at - start);
    ++count;
  }
  return count;
}

}  // namespace

void CallSites::read(const std::string& path, const ProcedureTable& table) {
  for (const auto& [wanted, site] : sites_) {
    named_.emplace(table.name(static_cast<ProcedureId>(wanted >> 32)),
                   static_cast<ProcedureId>(wanted >> 32));
    named_.emplace(table.name(static_cast<ProcedureId>(wanted & 0xFFFFFFFF)),
                   static_cast<ProcedureId>(wanted & 0xFFFFFFFF));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw InputError(0, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  std::string carried;  // a line that runs on past a block
  size_t line = 0;
  bool failed = false;
  auto each_line = [&](std::string_view text) {
    ++line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string_view fields[4];
    const size_t count = split(text, fields);
    if (count == 0) return;
    if (count != 3) throw InputError(line, "expected 'caller callee site'");
    if (missing_ > 0) take(fields[0], fields[1], fields[2], line);
  };
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    std::string_view block(buffer.get(), static_cast<size_t>(got));
    size_t at = 0;
    if (!carried.empty()) {
      const size_t end = block.find('\n');
      if (end == std::string_view::npos) {
        carried.append(block);
        continue;
      }
      carried.append(block.substr(0, end));
      each_line(carried);
      carried.clear();
      at = end + 1;
    }
    for (;;) {
      const size_t end = block.find('\n', at);
      if (end == std::string_view::npos) break;
      each_line(block.substr(at, end - at));
      at = end + 1;
    }
    carried.assign(block.substr(at));
  }
  if (failed) throw InputError(0, std::strerror(errno));
  if (!carried.empty()) each_line(carried);
}

}  // namespace recur
