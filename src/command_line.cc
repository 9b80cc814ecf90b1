/*
 * Formats the programs' replies for standard output and standard error, and gives back the exit
 * status where a reply settles it.
 */
#include "command_line.h"

#include <cstdio>

#include "driver.h"

namespace recur {

int print_text(const char* text) {
  std::fputs(text, stdout);
  // stdout may be buffered, so a failed write can show only at the flush.
  return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int point_to_help(const char* program) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
  return COMMAND_LINE_ERROR;
}

void report_fault(const char* program, const std::string& file, size_t line,
                  const std::string& what) {
  if (line > 0) {
    std::fprintf(stderr, "%s: %s:%zu: %s\n", program, file.c_str(), line, what.c_str());
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", program, file.c_str(), what.c_str());
  }
}

}  // namespace recur
