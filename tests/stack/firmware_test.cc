// The firmware example built for a Cortex-M3 by arm-none-eabi-gcc and
// bounded as the README shows: its tasks and handlers found as registered
// entry points from the object code (and the API that nothing calls not),
// the naked PendSV handler never complete until its pushed bytes are
// given, and each entry point held to its own limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process_support.h"
#include "test_support.h"
#include "tool_support.h"

namespace recur {
namespace {

using testing::have;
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

}  // namespace
}  // namespace recur
