// The paths that compilers write into names and sites (a CMake build
// compiles by absolute path), made to travel with the code: "." and ".."
// segments resolved as text, and a path under the root (the current
// directory, or --root DIR) written relative to it, so that a team's
// files and logs hold no checkout's location.
#ifndef RECUR_SOURCE_PATHS_H_
#define RECUR_SOURCE_PATHS_H_

#include <string>
#include <string_view>

namespace recur {

// "." and ".." segments resolved and "//" folded, as text (a link is not
// followed); a ".." that a relative path starts with stays.
std::string normalised_path(std::string_view path);
// A path of Windows' form, C:/ or C:\.
bool has_drive_letter(std::string_view path);

class SourcePaths {
 public:
  // root: a directory, absolute or relative to the current one; "" for the
  // current directory.
  explicit SourcePaths(std::string_view root = "");

  // The path relative to the root where it lies beneath it, normalised.
  std::string relative(std::string_view path) const;
  // A site, FILE:LINE[:COLUMN], with its file so; the site itself, or
  // what scratch holds.
  std::string_view site(std::string_view site, std::string& scratch) const;
  // A name, FILE:NAME for a file's local function, with its file so.
  std::string_view name(std::string_view name, std::string& scratch) const;

 private:
  std::string root_;  // absolute, normalised, ending in '/'
};

}  // namespace recur

#endif  // RECUR_SOURCE_PATHS_H_
