#include "recursion.h"

#include "component_finder.h"
#include "parallel_marking.h"
#include "phase_times.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace recur {

void mark_all(ProcedureTable& table, ProcedureId* components) {
  mark_components(table, components);
}

void mark_all(ProcedureTable& table, WorkerPool& pool, ProcedureId* components,
              size_t in_parallel_from) {
  if (pool.size() < 2 || table.procedure_count() < in_parallel_from) {
    mark_all(table, components);
    return;
  }
  mark_in_parallel(table, pool, components);
}

namespace {
// Fewer records are put in order on one thread.
constexpr size_t kOrderInParallelFrom = size_t{1} << 20;
}  // namespace

// Table order is chain by chain, ascending, and within a chain newest first;
// records are numbered in creation order, so that is ascending chain and
// descending number. Counting the marked procedures of each chain and then
// placing them gives that order without sorting.
//
// With a pool, each thread takes a stretch of the records, from the last
// back, and counts and places its own: stretch by stretch within each
// chain, the later stretches first.
PageArray<ProcedureId> marked_in_table_order(const ProcedureTable& table,
                                             WorkerPool* pool) {
  const size_t count = table.procedure_count();
  const size_t stretches =
      pool != nullptr && count >= kOrderInParallelFrom ? 4 * size_t{pool->size()} : 1;
  // The records of stretch s, from the last: [count - end(s), count - start(s)).
  auto start = [&](size_t s) { return count * s / stretches; };
  std::vector<uint32_t> at(stretches * TABLE_SIZE, 0);  // by stretch, chain
  auto each = [&](const std::function<void(size_t)>& task) {
    if (stretches == 1) {
      task(0);
    } else {
      pool->run(stretches, task);
    }
  };
  each([&](size_t s) {
    uint32_t* counts = &at[s * TABLE_SIZE];
    for (size_t p = count - start(s); p-- > count - start(s + 1);) {
      const Procedure& procedure = table.procedure(static_cast<ProcedureId>(p));
      if (procedure.flags & RECURSIVE) ++counts[procedure.chain];
    }
  });
  uint32_t placed = 0;
  for (uint32_t chain = 0; chain < TABLE_SIZE; ++chain) {
    for (size_t s = 0; s < stretches; ++s) {
      const uint32_t n = at[s * TABLE_SIZE + chain];
      at[s * TABLE_SIZE + chain] = placed;
      placed += n;
    }
  }
  PageArray<ProcedureId> order;
  order.resize(placed, pool);
  each([&](size_t s) {
    uint32_t* next = &at[s * TABLE_SIZE];
    for (size_t p = count - start(s); p-- > count - start(s + 1);) {
      const Procedure& procedure = table.procedure(static_cast<ProcedureId>(p));
      if (procedure.flags & RECURSIVE) {
        order[next[procedure.chain]++] = static_cast<ProcedureId>(p);
      }
    }
  });
  return order;
}

namespace {

// In table order the names lie anywhere: fetch each some lines ahead.
constexpr size_t kNameAhead = 8;

void write_line_by_line(const ProcedureTable& table,
                        const PageArray<ProcedureId>& order,
                        ReportStream& report) {
  const size_t lines = order.size();
  for (size_t i = 0; i < lines; ++i) {
    if (i + kNameAhead < lines) __builtin_prefetch(table.name(order[i + kNameAhead]));
    report.write_line(table.name(order[i]));
  }
}

// The report laid out whole, by the pool's threads, each a stretch of the
// lines: first their lengths, then their bytes, translated (every line ends
// in CR LF), at places found from the lengths. Text offset t lies at
// t + (lines before it) in the translated bytes, which gives each block's
// edges; the line that holds an edge notes it. The blocks are written while
// later stretches are still laid out: a thread that has finished a stretch
// writes, in order, the blocks now complete, unless another thread is at it.
void write_laid_out(const ProcedureTable& table,
                    const PageArray<ProcedureId>& order, ReportStream& report,
                    WorkerPool& pool) {
  const size_t lines = order.size();
  const size_t stretches = 4 * size_t{pool.size()};
  auto first_line = [&](size_t s) { return lines * s / stretches; };
  std::vector<size_t> text_start(stretches + 1, 0);
  pool.run(stretches, [&](size_t s) {
    size_t bytes = 0;
    for (size_t i = first_line(s); i < first_line(s + 1); ++i) {
      if (i + kNameAhead < lines) __builtin_prefetch(table.name(order[i + kNameAhead]));
      bytes += std::strlen(table.name(order[i])) + 1;
    }
    text_start[s + 1] = bytes;
  });
  for (size_t s = 0; s < stretches; ++s) text_start[s + 1] += text_start[s];
  const size_t text_size = text_start[stretches];
  const size_t blocks = (text_size + REPORT_BLOCK_SIZE - 1) / REPORT_BLOCK_SIZE;
  PageArray<char> translated;
  translated.resize(text_size + lines, &pool);
  std::vector<size_t> cuts(blocks + 1, 0);
  cuts[blocks] = text_size + lines;
  report.reserve(text_size + lines);
  // The writing: under writing, the next block to write and how many
  // stretches from the first are known to be laid out. A stretch's bytes
  // and cuts are published by its done flag (release, read with acquire).
  std::vector<std::atomic<bool>> done(stretches);
  std::mutex writing;
  size_t next_block = 0;
  size_t laid_out = 0;
  // Block k is complete once its bytes and its end cut are: once the
  // stretches laid out from the first hold its first byte after it, text
  // offset (k + 1) * REPORT_BLOCK_SIZE. The last block stays for the end.
  // Goes on while more stretches come in.
  auto write_complete_blocks = [&] {
    for (size_t before = SIZE_MAX; before != next_block;) {
      before = next_block;
      while (laid_out < stretches && done[laid_out].load(std::memory_order_acquire)) {
        ++laid_out;
      }
      for (; next_block + 1 < blocks; ++next_block) {
        if ((next_block + 1) * REPORT_BLOCK_SIZE >= text_start[laid_out]) break;
        report.write_block(translated.data() + cuts[next_block],
                           cuts[next_block + 1] - cuts[next_block]);
      }
    }
  };
  pool.run(stretches, [&](size_t s) {
    size_t text = text_start[s];
    for (size_t i = first_line(s); i < first_line(s + 1); ++i) {
      if (i + kNameAhead < lines) __builtin_prefetch(table.name(order[i + kNameAhead]));
      const char* name = table.name(order[i]);
      const size_t size = std::strlen(name);
      char* to = translated.data() + text + i;
      std::memcpy(to, name, size);
      to[size] = '\r';
      to[size + 1] = '\n';
      // The block edges in this line's text, its 0x0A included.
      for (size_t edge = (text + REPORT_BLOCK_SIZE - 1) / REPORT_BLOCK_SIZE *
                         REPORT_BLOCK_SIZE;
           edge < text + size + 1; edge += REPORT_BLOCK_SIZE) {
        if (edge > 0) cuts[edge / REPORT_BLOCK_SIZE] = edge + i;
      }
      text += size + 1;
    }
    done[s].store(true, std::memory_order_release);
    std::unique_lock<std::mutex> lock(writing, std::try_to_lock);
    if (lock.owns_lock()) write_complete_blocks();
  });
  RECUR_TIME_PHASE("report write");
  write_complete_blocks();
  report.keep_last_block(translated.data() + cuts[blocks - 1],
                         cuts[blocks] - cuts[blocks - 1],
                         text_size - (blocks - 1) * REPORT_BLOCK_SIZE);
}

// Reports of fewer lines are written line by line: laying them out would
// not pay.
constexpr size_t kLayOutFrom = size_t{1} << 15;

}  // namespace

void write_report(const ProcedureTable& table, ReportStream& report,
                  WorkerPool* pool) {
  PageArray<ProcedureId> order;
  {
    RECUR_TIME_PHASE("report order");
    order = marked_in_table_order(table, pool);
  }
  if (pool == nullptr || pool->size() < 2 || order.size() < kLayOutFrom) {
    write_line_by_line(table, order, report);
    return;
  }
  write_laid_out(table, order, report, *pool);
}

}  // namespace recur
