/*
 * Rewrites paths as text, without asking the file system about them. The constructor settles the
 * root once; relative() normalises an absolute path and then cuts that root off its front. site()
 * and name() split off the line numbers or the function's name, pass the file part to relative()
 * and join the two again in the caller's scratch. When there is nothing to rewrite they hand back
 * their argument and leave scratch alone.
 */
#include "source_paths.h"

#include <unistd.h>

#include <vector>

namespace recur {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string current_directory() {
  // A failed call is tried again with twice the room, from 4 KiB up to 2 MiB; after that the
  // result is empty, whatever the cause.
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

// Where the file part of a site ends: before ":LINE" or ":LINE:COLUMN".
size_t file_end_of_site(std::string_view site) {
  size_t end = site.size();
  for (int part = 0; part < 2; ++part) {
    // Starts one before end, so that the second round steps over the colon found by the first: for
    // "a.c:12:5" end goes from 8 to 6 to 3, which leaves "a.c".
    const size_t colon = site.rfind(':', end == 0 ? 0 : end - 1);
    if (colon == std::string_view::npos || colon + 1 == end) break;
    bool digits = true;
    for (size_t i = colon + 1; i < end && digits; ++i) digits = is_digit(site[i]);
    if (!digits) break;
    end = colon;
  }
  return end;
}

}  // namespace

bool has_drive_letter(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string normalised_path(std::string_view path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // A ".." takes back the last segment unless that is itself a ".." that was kept: "/a/../../b"
    // gives "/b", "../a/../../b" gives "../../b".
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part == ".." && absolute) {
      continue;  // above the root is the root
    } else {
      parts.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  // Returned, not assigned: g++ 12 at -O3 takes the assignment for an
  // overlapping copy (-Wrestrict).
  if (out.empty()) return ".";
  return out;
}

SourcePaths::SourcePaths(std::string_view root) {
  std::string base = root.empty() || root[0] != '/' ? current_directory() : std::string();
  // Without a current directory the root stays relative, and no absolute path then matches it.
  if (!root.empty()) base = base.empty() ? std::string(root) : base + "/" + std::string(root);
  root_ = normalised_path(base);
  if (root_.empty() || root_.back() != '/') root_ += '/';
}

std::string SourcePaths::relative(std::string_view path) const {
  if (path.empty() || path[0] != '/') {
    return path.find("./") == std::string_view::npos && path.find("//") == std::string_view::npos
               ? std::string(path)
               : normalised_path(path);
  }
  std::string plain = normalised_path(path);
  // root_ ends in a slash, so with "/w/app/" the path "/w/app2/x.c" stays whole; a root of "/"
  // cuts nothing.
  if (root_.size() > 1 && plain.size() > root_.size() && plain.compare(0, root_.size(), root_) == 0) {
    plain.erase(0, root_.size());
  }
  return plain;
}

std::string_view SourcePaths::site(std::string_view site, std::string& scratch) const {
  // Most names and sites hold no slash at all: one memchr.
  if (site.find('/') == std::string_view::npos) return site;
  if (site[0] != '/' && site.find("./") == std::string_view::npos) return site;
  const size_t end = file_end_of_site(site);
  // site must not be a view of scratch, which is overwritten here before the tail is read.
  scratch = relative(site.substr(0, end));
  scratch.append(site.substr(end));
  return scratch;
}

std::string_view SourcePaths::name(std::string_view name, std::string& scratch) const {
  if (name.find('/') == std::string_view::npos) return name;
  if (name[0] != '/' && name.find("./") == std::string_view::npos) return name;
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return name;
  scratch = relative(name.substr(0, colon));
  scratch.append(name.substr(colon));
  return scratch;
}

}  // namespace recur
