/*
 * Each timer, as it is destroyed, adds its wall and processor time to a fixed table under its
 * phase's name; print_phase_times lists the table in the order the phases first ended.
 */
#include "phase_times.h"

#ifdef RECUR_PHASE_TIMES

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace recur {

namespace {

struct PhaseSum {
  // Kept as a pointer, not copied: the name must last until the sums are printed.
  const char* phase;
  double seconds;
  double cpu_seconds;  // of every thread of the process
};

// Only the thread that runs the steps times them.
PhaseSum sums[32];
int sum_count = 0;

}  // namespace

double process_cpu_seconds() {
  rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  // User plus system time: four threads busy for 1 s add about 4 s.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

PhaseTimer::~PhaseTimer() {
  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
  const double cpu_seconds = process_cpu_seconds() - cpu_start_;
  // Names are compared by text, so timers in different places can share one sum.
  for (int i = 0; i < sum_count; ++i) {
    if (std::strcmp(sums[i].phase, phase_) == 0) {
      sums[i].seconds += seconds;
      sums[i].cpu_seconds += cpu_seconds;
      return;
    }
  }
  // Once 32 phases are held, a new name is left out.
  if (sum_count < 32) sums[sum_count++] = {phase_, seconds, cpu_seconds};
}

const auto process_start = std::chrono::steady_clock::now();

void print_phase_times() {
  std::fprintf(stderr, "%-12s %8.3f s\n", "from start",
               std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                             process_start)
                   .count());
  for (int i = 0; i < sum_count; ++i) {
    std::fprintf(stderr, "%-12s %8.3f s  %7.3f s of processor time\n",
                 sums[i].phase, sums[i].seconds, sums[i].cpu_seconds);
  }
}

}  // namespace recur

#endif
