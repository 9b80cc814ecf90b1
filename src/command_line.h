// What the companion programs answer on their command line, alike:
// --help and --version print their text on standard output, and a wrong
// command line, after getopt_long or the program has said what was wrong,
// points to --help on standard error.
#ifndef RECUR_COMMAND_LINE_H_
#define RECUR_COMMAND_LINE_H_

#include <cstddef>
#include <string>

namespace recur {

// The exit status of a wrong command line.
constexpr int COMMAND_LINE_ERROR = 2;

// Prints text on standard output: EXIT_OK, or EXIT_FAILED if it could not
// be written.
int print_text(const char* text);

// "Try 'PROGRAM --help' for more information." on standard error; gives
// COMMAND_LINE_ERROR.
int point_to_help(const char* program);

// "PROGRAM: FILE:LINE: what" on standard error, or "PROGRAM: FILE: what"
// for a line of 0.
void report_fault(const char* program, const std::string& file, size_t line,
                  const std::string& what);

}  // namespace recur

#endif  // RECUR_COMMAND_LINE_H_
