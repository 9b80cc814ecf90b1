// A fault in a file that a companion reads (a call graph, a sites, allow
// or assumptions file): the line (0 for none) and what was wrong, for one
// line "PROGRAM: FILE:LINE: what" on standard error (see report_fault).
#ifndef RECUR_INPUT_ERROR_H_
#define RECUR_INPUT_ERROR_H_

#include <cstddef>
#include <stdexcept>
#include <string>

namespace recur {

class InputError : public std::runtime_error {
 public:
  InputError(size_t line, const std::string& what)
      : std::runtime_error(what), line_(line) {}
  size_t line() const { return line_; }

 private:
  size_t line_;
};

}  // namespace recur

#endif  // RECUR_INPUT_ERROR_H_
