// What recur-import says of an input it cannot take: the file, the line
// (0 when the fault has none) and what was wrong, for one line on
// standard error in the form compilers use.
#ifndef RECUR_IMPORT_IMPORT_ERROR_H_
#define RECUR_IMPORT_IMPORT_ERROR_H_

#include <stdexcept>
#include <string>

namespace recur {

class ImportError : public std::runtime_error {
 public:
  ImportError(size_t line, const std::string& what)
      : std::runtime_error(what), line_(line) {}
  size_t line() const { return line_; }

 private:
  size_t line_;
};

}  // namespace recur

#endif  // RECUR_IMPORT_IMPORT_ERROR_H_
