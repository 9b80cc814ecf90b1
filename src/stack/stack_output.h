// What recur-stack writes for its entry points, the worst first: text, a
// line an entry point ("main: 18320 bytes", "main: at least 18320 bytes",
// "parse: unbounded") with its worst path and what is unknown beneath it;
// JSON for machines; or the call graph beneath them as a Graphviz digraph.
#ifndef RECUR_STACK_STACK_OUTPUT_H_
#define RECUR_STACK_STACK_OUTPUT_H_

#include <vector>

#include "output_stream.h"
#include "stack/worst_case.h"

namespace recur {

// Worst first: unbounded, then by bytes, then by name.
void sort_worst_first(const StackAnalysis& analysis, std::vector<EntryPoint>& entries);

void write_text(const StackAnalysis& analysis, const std::vector<EntryPoint>& entries,
                OutputStream& out);
void write_json(const StackAnalysis& analysis, const std::vector<EntryPoint>& entries,
                OutputStream& out);
// The functions the entries reach, each with its frame and its worst case
// from there on, the calls among them, the first entry's worst path bold.
void write_stack_dot(const StackAnalysis& analysis, const std::vector<EntryPoint>& entries,
                     OutputStream& out);

}  // namespace recur

#endif  // RECUR_STACK_STACK_OUTPUT_H_
