// A file written beside its final path and renamed into place only once
// the whole of it is written: a run that fails leaves the file as it was
// (the shell's > would have emptied it before the run began).
#ifndef RECUR_IMPORT_REPLACED_FILE_H_
#define RECUR_IMPORT_REPLACED_FILE_H_

#include <string>

namespace recur {

class ReplacedFile {
 public:
  ReplacedFile() = default;
  ~ReplacedFile();  // removes the file written unless it was put in place
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Opens a new file in path's directory, with the mode a new file at path
  // would have; false, with errno, if it cannot.
  bool open(const std::string& path);
  int fd() const { return fd_; }
  // Closes it and renames it to path; false, with errno, if either fails
  // (the file written is removed).
  bool put_in_place();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace recur

#endif  // RECUR_IMPORT_REPLACED_FILE_H_
