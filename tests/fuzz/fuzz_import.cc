// libFuzzer target: the readers of recur-import on arbitrary bytes as a
// GCC call graph, as cflow's output and as calls. Each either gives calls
// or throws ImportError, never anything else; every name it gives is
// written so that recur reads it back as exactly that name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "call_graph_file.h"
#include "import/calls_out.h"
#include "import/readers.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_name(std::string_view name) {
  if (name.empty()) return;  // recur-import refuses it
  const std::string out = recur::call_graph_name(name);
  const std::string text = out + " -> " + out + "\n";
  recur::InputStream input(text);
  recur::NameBuffer caller;
  recur::NameBuffer callee;
  check(recur::read_call(input, caller, callee) == recur::WHOLE_CALL);
  check(caller.table_name() == out && callee.table_name() == out);
  check(recur::read_call(input, caller, callee) == recur::END_OF_INPUT);
}

const recur::CallSink kCheckNames = [](std::string_view caller, std::string_view callee,
                                       std::string_view) {
  check_name(caller);
  check_name(callee);
};

template <typename Read>
void expect_calls_or_fault(Read read) {
  try {
    read();
  } catch (const recur::ImportError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)recur::sniff_format(text);
  expect_calls_or_fault([&] { recur::read_gcc_callgraph(text, kCheckNames); });
  expect_calls_or_fault([&] {
    recur::CflowProgram cflow;
    cflow.add(text);
    cflow.add(text);  // a second file of the same program
    cflow.give_calls(kCheckNames);
  });
  expect_calls_or_fault([&] { recur::check_calls(text); });
  return 0;
}
