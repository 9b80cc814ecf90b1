// The CMake package as a project uses it: recur installed to a prefix, a
// small project that finds it and calls recur_check, its tests passing
// with its knot accepted and failing once a new recursion is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;
using testing::read_file;
using testing::shell;
using testing::TempDir;
using testing::write_file;

TEST(CmakePackage, RecurCheckFailsANewRecursion) {
  if (!have("cmake") || !have("gcc") || !have("ninja")) GTEST_SKIP() << "no cmake, gcc or ninja";
  TempDir dir;
  const std::string build = std::filesystem::path(RECUR_BINARY).parent_path().string();
  shell(dir, "cmake --install '" + build + "' --prefix prefix >install.log");
  std::filesystem::create_directories(dir.file("demo/src"));
  write_file(dir.file("demo/CMakeLists.txt"),
             "cmake_minimum_required(VERSION 3.20)\nproject(demo C)\nenable_testing()\n"
             "find_package(recur CONFIG REQUIRED)\n"
             "add_executable(demo src/main.c src/walk.c)\n"
             "recur_check(TARGET demo ALLOW accepted.txt STACK_LIMITS limits.txt)\n");
  write_file(dir.file("demo/src/main.c"),
             "int walk(int n);\nint helper(int n);\nint main(void) { return walk(3) + helper(1); }\n");
  write_file(dir.file("demo/src/walk.c"),
             "int walk(int n) { return n > 0 ? walk(n - 1) : 0; }\n"
             "int helper(int n) { volatile char pad[64]; pad[0] = (char)n; return pad[0]; }\n");
  write_file(dir.file("demo/accepted.txt"), "1: walk\n");
  write_file(dir.file("demo/limits.txt"), "helper 1024\n");
  shell(dir, "cmake -S demo -B out -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_PREFIX_PATH=\"$PWD/prefix\""
             " >configure.log && cmake --build out >build.log && ctest --test-dir out --output-on-failure"
             " >ctest.log");
  EXPECT_NE(read_file(dir.file("ctest.log")).find("3/3 Test"), std::string::npos) << read_file(dir.file("ctest.log"));
  // A new recursion: its test fails, with the diagnostic at the call's
  // site, relative to the project's source.
  write_file(dir.file("demo/src/walk.c"),
             "int walk(int n) { return n > 0 ? walk(n - 1) : 0; }\n"
             "int helper(int n) { volatile char pad[64]; pad[0] = (char)n; return n > 0 ? helper(n - 1) : pad[0]; }\n");
  const std::string check = "cd '" + dir.path() +
                            "' && cmake --build out >build.log && ctest --test-dir out --output-on-failure"
                            " >ctest.log 2>&1";
  EXPECT_NE(::system(check.c_str()), 0);
  const std::string log = read_file(dir.file("ctest.log"));
  EXPECT_NE(log.find("src/walk.c:2:"), std::string::npos) << log;
  EXPECT_NE(log.find("warning: recursion: helper -> helper [knot of 1]"), std::string::npos) << log;
  EXPECT_NE(log.find("recur-stack: error: helper: unbounded"), std::string::npos) << log;
  EXPECT_EQ(log.find(dir.path() + "/demo/src"), std::string::npos) << "absolute paths in the diagnostics";
}

}  // namespace
}  // namespace recur
