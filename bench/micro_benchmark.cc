// Micro-benchmarks of the hot paths, one each, so that a regression in one
// shows on its own: reading calls, looking names up, marking, reporting.
//
//   build/release/bench/micro_benchmark
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "call_graph_file.h"
#include "driver.h"
#include "procedure_table.h"
#include "recursion.h"
#include "report_file.h"
#include "table_builder.h"
#include "worker_pool.h"

namespace recur {
namespace {

// The number at the end keeps the names distinct; the words come from its last two decimal digits,
// so 123 gives "emit_table_123".
std::string name_of(uint64_t i) {
  static const char* const kWords[] = {"parse", "node", "table", "emit", "lua",
                                       "get", "value", "string", "init", "gc"};
  std::string name = kWords[i % 10];
  name += '_';
  name += kWords[(i / 10) % 10];
  name += '_';
  name += std::to_string(i);
  return name;
}

// count procedures, about eight calls each, callers' calls together.
std::string call_graph_text(uint64_t count) {
  // The fixed seed gives the same text on every run, so timings can be compared. Callees are drawn
  // from all procedures, so self-calls and repeated calls can occur.
  std::mt19937_64 random(7);
  std::string text;
  for (uint64_t caller = 0; caller < count; ++caller) {
    for (int k = 0; k < 8; ++k) {
      text += name_of(caller);
      text += " -> ";
      text += name_of(random() % count);
      text += '\n';
    }
  }
  return text;
}

void BM_ReadCall(benchmark::State& state) {
  const std::string text = call_graph_text(static_cast<uint64_t>(state.range(0)));
  NameBuffer caller;
  NameBuffer callee;
  for (auto _ : state) {
    // Reading uses a stream up, so each pass makes its own; allocating and zeroing its block is
    // part of the time.
    InputStream input(text);
    int64_t calls = 0;
    while (read_call(input, caller, callee) == WHOLE_CALL) ++calls;
    benchmark::DoNotOptimize(calls);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// At eight calls for each caller, these read 80,000 and 8,000,000 calls a pass.
BENCHMARK(BM_ReadCall)->Arg(10000)->Arg(1000000);

void BM_FindProcedureHit(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  ProcedureTable table;
  std::vector<std::string> names;
  for (uint64_t i = 0; i < count; ++i) names.push_back(name_of(i));
  // Enters every name beforehand, so that each timed lookup finds its name.
  for (const std::string& name : names) table.find_procedure(name);
  std::mt19937_64 random(3);
  // The random picks are drawn before the loop to keep the generator out of the timing.
  std::vector<uint32_t> order(1 << 16);
  for (uint32_t& i : order) i = static_cast<uint32_t>(random() % count);
  size_t at = 0;
  for (auto _ : state) {
    // The mask must stay one less than the size of order, a power of two: lookup 65,536 wraps to
    // order[0]. At most 65,536 different names are looked up, even in the table of 1,000,000.
    benchmark::DoNotOptimize(table.find_procedure(names[order[at++ & 0xFFFF]]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindProcedureHit)->Arg(10000)->Arg(1000000);

void BM_FindProcedureCreate(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  std::vector<std::string> names;
  for (uint64_t i = 0; i < count; ++i) names.push_back(name_of(i));
  for (auto _ : state) {
    // A new table for each pass makes every name a new one; building and destroying the table is
    // timed too.
    ProcedureTable table;
    for (const std::string& name : names) table.find_procedure(name);
    benchmark::DoNotOptimize(table.procedure_count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_FindProcedureCreate)->Arg(1000000);

// The parallel reading on all threads (the second argument: 1 or all).
void BM_ReadCalls(benchmark::State& state) {
  const std::string text = call_graph_text(static_cast<uint64_t>(state.range(0)));
  // Any second argument but 1, here 0, takes thread_count(). The pool is built once, outside the
  // timing.
  WorkerPool pool(state.range(1) == 1 ? 1 : thread_count());
  for (auto _ : state) {
    ProcedureTable table;
    BlockInput input(text);
    read_calls(input, table, pool);
    benchmark::DoNotOptimize(table.call_count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadCalls)->Args({1000000, 1})->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_MarkAll(benchmark::State& state) {
  const std::string text = call_graph_text(static_cast<uint64_t>(state.range(0)));
  WorkerPool pool(state.range(1) == 1 ? 1 : thread_count());
  for (auto _ : state) {
    // Each pass marks a freshly read table, with the reading kept off the clock.
    state.PauseTiming();
    ProcedureTable table;
    BlockInput input(text);
    read_calls(input, table, pool);
    state.ResumeTiming();
    mark_all(table, pool);
  }
  // Items are calls; the 8 must match the calls for each caller in call_graph_text, so 10,000
  // procedures count as 80,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 8);
}
BENCHMARK(BM_MarkAll)->Args({10000, 1})->Args({1000000, 1})
    ->Args({1000000, 0})->Unit(benchmark::kMillisecond);

void BM_WriteReport(benchmark::State& state) {
  // A cycle through every procedure: every name is reported.
  const auto count = static_cast<uint64_t>(state.range(0));
  ProcedureTable table;
  // The calls below use i as the id, which relies on ids being given from 0 in the order the names
  // are entered.
  for (uint64_t i = 0; i < count; ++i) table.find_procedure(name_of(i));
  for (uint64_t i = 0; i < count; ++i) {
    // The modulo closes the cycle: with 1,000,000 procedures, 999,999 calls 0.
    table.add_call(static_cast<ProcedureId>(i), static_cast<ProcedureId>((i + 1) % count));
  }
  table.finish();
  mark_all(table);
  for (auto _ : state) {
    // Writing to /dev/null leaves out the cost of a disk; opening and closing are timed with the
    // report.
    ReportStream report(::open("/dev/null", O_WRONLY));
    write_report(table, report);
    report.close();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_WriteReport)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace recur

BENCHMARK_MAIN();
