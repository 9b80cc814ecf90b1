#include "import/call_writer.h"

#include <algorithm>

#include "import/calls_out.h"
#include "import/import_error.h"

namespace recur {

uint32_t CallWriter::id(std::string_view name) {
  const auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  const auto id = static_cast<uint32_t>(shown_.size());
  ids_.emplace(std::string(name), id);
  shown_.push_back(CALLED);
  return id;
}

bool CallWriter::add(std::string_view caller, std::string_view callee) {
  const uint32_t from = id(caller);
  const uint32_t to = id(callee);
  return calls_.insert(uint64_t{from} << 32 | to).second;
}

void CallWriter::write(std::string_view caller, std::string_view callee,
                       std::string_view site) {
  // recur can read no name without a byte of it (the empty name is one
  // that starts with a 0x00, which the calls do not hold).
  if (caller.empty() || callee.empty()) {
    throw ImportError(0, "a call of or to a procedure without a name");
  }
  if (add(caller, callee)) write_call(caller, callee, out_);
  if (sites_ != nullptr && !site.empty()) {
    write_name(caller, *sites_);
    sites_->put(' ');
    write_name(callee, *sites_);
    sites_->put(' ');
    write_name(site, *sites_);
    sites_->put('\n');
  }
}

void CallWriter::count(std::string_view caller, std::string_view callee) {
  add(caller, callee);
}

void CallWriter::function(std::string_view name, bool defined) {
  Shown& shown = shown_[id(name)];
  shown = std::max(shown, defined ? DEFINED : UNDEFINED);
}

size_t CallWriter::undefined() const {
  return static_cast<size_t>(std::count(shown_.begin(), shown_.end(), UNDEFINED));
}

}  // namespace recur
