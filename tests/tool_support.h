// For the tests that run the real compilers and tools: whether a tool is
// here, and a shell command run in a test's directory.
#ifndef RECUR_TESTS_TOOL_SUPPORT_H_
#define RECUR_TESTS_TOOL_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "test_support.h"

namespace recur::testing {

inline bool have(const char* tool) {
  return ::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in dir, which must succeed; its output is kept in
// dir/command.log and shown when it fails.
inline void shell(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path() + "' && (" + command + ") >command.log 2>&1";
  ASSERT_EQ(::system(line.c_str()), 0) << command << "\n" << read_file(dir.file("command.log"));
}

}  // namespace recur::testing

#endif  // RECUR_TESTS_TOOL_SUPPORT_H_
