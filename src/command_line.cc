#include "command_line.h"

#include <cstdio>

#include "driver.h"

namespace recur {

int print_text(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int point_to_help(const char* program) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
  return COMMAND_LINE_ERROR;
}

}  // namespace recur
