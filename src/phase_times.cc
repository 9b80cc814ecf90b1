#include "phase_times.h"

#ifdef RECUR_PHASE_TIMES

#include <cstdio>
#include <cstring>

namespace recur {

namespace {

struct PhaseSum {
  const char* phase;
  double seconds;
};

// Only the thread that runs the steps times them.
PhaseSum sums[32];
int sum_count = 0;

}  // namespace

PhaseTimer::~PhaseTimer() {
  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
  for (int i = 0; i < sum_count; ++i) {
    if (std::strcmp(sums[i].phase, phase_) == 0) {
      sums[i].seconds += seconds;
      return;
    }
  }
  if (sum_count < 32) sums[sum_count++] = {phase_, seconds};
}

void print_phase_times() {
  for (int i = 0; i < sum_count; ++i) {
    std::fprintf(stderr, "%-12s %8.3f s\n", sums[i].phase, sums[i].seconds);
  }
}

}  // namespace recur

#endif
