// What the companions read whole (call graphs, sites' and assumptions'
// files): a file's text, its lines, their words, and the decimal numbers
// in them.
#ifndef RECUR_TEXT_FILE_H_
#define RECUR_TEXT_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace recur {

// Appends the whole file at path ("-" for standard input) to text; false,
// with error set to the errno, when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& text, int& error);

// Calls line(text, number) for each line, numbered from 1, without its
// line feed or a carriage return before it.
template <typename Line>
void for_each_line(std::string_view text, const Line& line) {
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view one = text.substr(at, end - at);
    at = end + 1;
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    line(one, ++number);
  }
}

// The regular files beneath a directory whose names end in extension,
// in the order of their paths; an error leaves error set.
std::vector<std::string> files_beneath(const std::string& directory, std::string_view extension,
                                       std::error_code& error);

// The files given, a directory standing for every .ci file beneath it;
// false, with PROGRAM's message, for a directory with none.
bool with_files_beneath(const char* program, const std::vector<std::string>& given,
                        std::vector<std::string>& files);

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> words_of(std::string_view line);

// Decimal digits, at most 18 of them, as a number; false for anything else.
bool decimal(std::string_view digits, uint64_t& number);

}  // namespace recur

#endif  // RECUR_TEXT_FILE_H_
