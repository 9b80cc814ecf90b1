// Names numbered in the order first given: 0, 1, 2 ... Open-addressed
// slots of ids tagged with their hash, over the names laid end to end: a
// node-based map took three quarters of an import's time.
#ifndef RECUR_IMPORT_NAME_IDS_H_
#define RECUR_IMPORT_NAME_IDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recur {

class NameIds {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  // The name's id, a new one for a name not seen before.
  uint32_t id(std::string_view name);
  // The name's id, or NONE.
  uint32_t find(std::string_view name) const;
  std::string_view name(uint32_t id) const {
    return std::string_view(names_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  size_t size() const { return starts_.size() - 1; }

 private:
  void grow();

  std::string names_;
  std::vector<uint64_t> starts_{0};
  std::vector<uint64_t> slots_ = std::vector<uint64_t>(1024);  // tag | id + 1, 0 for none
};

}  // namespace recur

#endif  // RECUR_IMPORT_NAME_IDS_H_
