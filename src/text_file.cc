/*
 * Widens a list of paths to the files it stands for, reads a file into one string, and splits a
 * line into words and numbers. The functions share no state, so they can be called in any order.
 * Failures come back through the result or an error code; with_files_beneath alone also reports
 * them.
 */
#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "command_line.h"

namespace recur {

bool read_whole_file(const std::string& path, std::string& text, int& error) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  error = 0;
  if (fd < 0) {
    error = errno;
    return false;
  }
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    // A signal can interrupt a read before it gives any bytes; that is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // errno is saved before close can change it. Text appended before a failed read stays in
      // text.
      error = got < 0 ? errno : 0;
      break;
    }
    text.append(block, static_cast<size_t>(got));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return error == 0;
}

std::vector<std::string> files_beneath(const std::string& directory, std::string_view extension,
                                       std::error_code& error) {
  std::vector<std::string> found;
  for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    if (path.ends_with(extension) && it->is_regular_file(error)) found.push_back(path);
  }
  // Directory iteration has no specified order.
  std::sort(found.begin(), found.end());
  return found;
}

bool with_files_beneath(const char* program, const std::vector<std::string>& given,
                        std::vector<std::string>& files) {
  for (const std::string& path : given) {
    std::error_code error;
    // A path whose type cannot be found out also lands here and is passed on as a file, its error
    // ignored.
    if (path == "-" || !std::filesystem::is_directory(path, error)) {
      files.push_back(path);
      continue;
    }
    const std::vector<std::string> found = files_beneath(path, ".ci", error);
    if (error) {
      report_fault(program, path, 0, error.message());
      return false;
    }
    if (found.empty()) {
      report_fault(program, path, 0, "no .ci file beneath it");
      return false;
    }
    files.insert(files.end(), found.begin(), found.end());
  }
  return true;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < line.size();) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    // Blanks at the line's end leave at equal to start, and no empty word is added. The words are
    // views into line's characters, so those must outlive them.
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

bool decimal(std::string_view digits, uint64_t& number) {
  // Eighteen nines are below 2^64, so the sum cannot overflow. Leading zeros count towards the 18.
  if (digits.empty() || digits.size() > 18) return false;
  number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace recur
