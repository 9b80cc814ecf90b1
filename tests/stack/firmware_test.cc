// The firmware example built for a Cortex-M3 by arm-none-eabi-gcc and
// bounded as the README shows: its tasks and handlers found as registered
// entry points from the object code (and the API that nothing calls not),
// the naked PendSV handler never complete until its pushed bytes are
// given, and each entry point held to its own limit. And bounds on a
// Cortex-M3 against the stack a run under QEMU paints, an exception's
// hardware frame included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"
#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;
using testing::read_file;
using testing::write_file;
using testing::Outcome;
using testing::shell;
using testing::TempDir;

std::vector<std::string> entry_names(const std::string& text) {
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(": ")));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Firmware, TasksAndHandlersAreRegisteredEntryPoints) {
  if (!have("arm-none-eabi-gcc")) GTEST_SKIP() << "no arm-none-eabi-gcc";
  TempDir dir;
  for (const char* file : {"kernel.c", "kernel.h", "app.c", "vectors.c", "assumed.txt", "limits.txt"}) {
    std::filesystem::copy(std::string(RECUR_SOURCE_DIR "/examples/firmware/") + file, dir.file(file));
  }
  shell(dir, "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O2 -ffunction-sections -fdata-sections "
             "-fcallgraph-info=su -c kernel.c app.c vectors.c");
  const std::vector<std::string> inputs = {"kernel.ci", "app.ci", "vectors.ci"};
  auto stack = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    return testing::run_with(RECUR_STACK_BINARY, dir, arguments);
  };
  Outcome outcome = stack({"--entries", "registered"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(outcome.error, "") << "the target is the objects'";
  EXPECT_EQ(entry_names(outcome.output),
            (std::vector<std::string>{"PendSV_Handler", "Reset_Handler", "SysTick_Handler", "app.c:control_task",
                                      "app.c:log_task", "app.c:sensor_task", "main", "vectors.c:Default_Handler"}))
      << outcome.output;
  EXPECT_NE(outcome.output.find("PendSV_Handler: at least 0 bytes\n"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("    switch_context  0 bytes, seen in the object code only\n"), std::string::npos);
  EXPECT_NE(outcome.output.find("assembly: PendSV_Handler, frame not known"), std::string::npos);
  // By default, the API that nothing calls is an entry point too.
  outcome = stack({});
  EXPECT_NE(outcome.output.find("\ntask_delete: "), std::string::npos) << outcome.output;
  // With the context bytes and the handler's pushes: complete, each held
  // to its limit, the sensor task over its own.
  outcome = stack({"--entries", "registered", "-a", "assumed.txt", "--limits", "limits.txt", "--json"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error.substr(0, outcome.error.find(',')), "recur-stack: error: app.c:sensor_task: 284 bytes")
      << outcome.error;
  EXPECT_EQ(std::count(outcome.error.begin(), outcome.error.end(), '\n'), 1) << outcome.error;
  EXPECT_NE(outcome.output.find("{\"name\": \"PendSV_Handler\", \"bytes\": 44, \"complete\": true, "
                                "\"found\": \"named\", \"red_zone\": 0, \"on_entry\": 36,"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("{\"name\": \"Reset_Handler\", \"bytes\": 8, \"complete\": true, "
                                "\"found\": \"registered\""),
            std::string::npos);
  EXPECT_NE(outcome.output.find("\"name\": \"app.c:sensor_task\", \"bytes\": 284, \"complete\": true, "
                                "\"found\": \"named\""),
            std::string::npos);
}

// Painted as on x86-64 (tests/data/stack/painted_arm): a helper in Thumb
// assembly fills 64 KiB below the stack pointer, calls an entry point or
// takes a PendSV exception, and finds the deepest word written. Every
// bound is at least that; where nothing is assumed, at most 16 bytes
// more (a frame's padding that nothing writes).
TEST(Firmware, BoundsHoldThePaintedStackUnderQemu) {
  if (!have("arm-none-eabi-gcc") || !have("qemu-system-arm")) GTEST_SKIP() << "no arm-none-eabi-gcc or QEMU";
  for (const std::string level : {"-O0", "-O2"}) {
    TempDir dir;
    for (const char* file : {"painted.c", "paint.S", "link.ld"}) {
      std::filesystem::copy(std::string(RECUR_TEST_DATA "/stack/painted_arm/") + file, dir.file(file));
    }
    const std::string flags = "-mcpu=cortex-m3 -mthumb ";
    shell(dir, "arm-none-eabi-gcc " + flags + level +
                   " -ffreestanding -ffunction-sections -fdata-sections -fcallgraph-info=su -c painted.c"
                   " && arm-none-eabi-gcc " + flags + "-c paint.S"
                   " && arm-none-eabi-gcc " + flags + "-nostdlib -T link.ld painted.o paint.o -o painted.elf"
                   " && timeout 60 qemu-system-arm -machine mps2-an385 -cpu cortex-m3 -display none -monitor none"
                   " -serial none -chardev file,id=out,path=painted.txt"
                   " -semihosting-config enable=on,target=native,chardev=out -kernel painted.elf </dev/null");
    std::map<std::string, unsigned long> painted;
    std::istringstream lines(read_file(dir.file("painted.txt")));
    std::string name;
    unsigned long bytes = 0;
    while (lines >> name >> bytes) painted[name] = bytes;
    ASSERT_EQ(painted.size(), 6u) << read_file(dir.file("painted.txt"));
    // asm_caller's frame is what GCC says; only its call is hidden.
    const std::string ci = read_file(dir.file("painted.ci"));
    const size_t at = ci.find("\\n", ci.find("label: \"asm_caller\\n") + 20) + 2;
    write_file(dir.file("assumed.txt"), "depth recurse 6\nframe naked_caller 8\nentry PendSV_Handler 36\n"
                                        "frame PendSV_Handler 8\nframe asm_caller " +
                                            ci.substr(at, ci.find(' ', at) - at) + "\n");
    std::vector<std::string> arguments = {"--json", "-a", "assumed.txt"};
    for (const auto& [entry, measured] : painted) arguments.insert(arguments.end(), {"-e", entry});
    arguments.push_back("painted.ci");
    const Outcome outcome = testing::run_with(RECUR_STACK_BINARY, dir, arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    for (const auto& [entry, measured] : painted) {
      const std::string head = "{\"name\": \"" + entry + "\", \"bytes\": ";
      const size_t found = outcome.output.find(head);
      ASSERT_NE(found, std::string::npos) << entry << outcome.output;
      const unsigned long bound = std::stoul(outcome.output.substr(found + head.size()));
      EXPECT_EQ(outcome.output.compare(outcome.output.find("\"complete\": ", found) + 12, 4, "true"), 0)
          << level << ": " << entry << " is not complete\n" << outcome.output;
      EXPECT_GE(bound, measured) << level << ": " << entry << " is below the painted stack";
      const bool assumed = entry != "entry_leaf" && entry != "entry_chain";  // frames or a depth given
      if (!assumed) {
        EXPECT_LE(bound, measured + 16) << level << ": " << entry << " is far above it";
      }
    }
  }
}

}  // namespace
}  // namespace recur
