// libFuzzer target: the inputs of recur-stack on arbitrary bytes, as a GCC
// call graph with frames, as a .su file and as an assumptions file, then
// the worst case of every entry point. Each input is taken or refused
// with its fault; the analysis of whatever was taken never fails.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <string_view>
#include <stdexcept>

#include "input_error.h"
#include "import/import_error.h"
#include "output_stream.h"
#include "stack/object_code.h"
#include "stack/stack_graph.h"
#include "stack/stack_output.h"
#include "stack/worst_case.h"
#include "worker_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  recur::StackGraph graph;
  try {
    graph.add_gcc(text, "in.ci");
  } catch (const recur::ImportError&) {
  }
  try {
    graph.add_su(text);
  } catch (const recur::ImportError&) {
  }
  try {
    graph.finish();
  } catch (const std::runtime_error&) {
    return 0;
  }
  // The same bytes as an object file beside the graph.
  static const std::string object = [] {
    char path[] = "/tmp/fuzz_stack_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    return std::string(path);
  }();
  if (FILE* out = std::fopen(object.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    try {
      recur::read_objects({object}, graph);
    } catch (const recur::InputError&) {
    }
  }
  recur::Assumptions assumptions;
  try {
    recur::read_assumptions(text, graph, assumptions);
  } catch (const recur::InputError&) {
  }
  static recur::WorkerPool pool(1);
  const recur::StackAnalysis analysis(graph, assumptions, pool);
  std::vector<recur::EntryPoint> entries = analysis.analyse_all(analysis.default_entries());
  recur::OutputStream out(-1, [](int, const void*, size_t size) -> ssize_t {
    return static_cast<ssize_t>(size);
  });
  recur::sort_worst_first(analysis, entries);
  recur::write_text(analysis, entries, out);
  recur::write_json(analysis, entries, out);
  recur::write_stack_dot(analysis, entries, out);
  return 0;
}
