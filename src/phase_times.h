// Where the time of a run goes, phase by phase: built with
// -DRECUR_PHASE_TIMES=ON, a run sums the wall time of each phase, and the
// processor time of all threads in it, and prints the sums to standard
// error when it ends. Otherwise nothing here
// makes any code.
#ifndef RECUR_PHASE_TIMES_H_
#define RECUR_PHASE_TIMES_H_

#ifdef RECUR_PHASE_TIMES

#include <chrono>

namespace recur {

double process_cpu_seconds();

// Adds the time from its making to its end to the phase's sum.
class PhaseTimer {
 public:
  explicit PhaseTimer(const char* phase)
      : phase_(phase),
        start_(std::chrono::steady_clock::now()),
        cpu_start_(process_cpu_seconds()) {}
  ~PhaseTimer();
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  const char* phase_;
  std::chrono::steady_clock::time_point start_;
  double cpu_start_;
};

void print_phase_times();

}  // namespace recur

#define RECUR_PHASE_JOIN2(a, b) a##b
#define RECUR_PHASE_JOIN(a, b) RECUR_PHASE_JOIN2(a, b)
#define RECUR_TIME_PHASE(phase) \
  ::recur::PhaseTimer RECUR_PHASE_JOIN(phase_timer_, __LINE__)(phase)
#define RECUR_PRINT_PHASE_TIMES() ::recur::print_phase_times()

#else

#define RECUR_TIME_PHASE(phase) static_cast<void>(0)
#define RECUR_PRINT_PHASE_TIMES() static_cast<void>(0)

#endif

#endif  // RECUR_PHASE_TIMES_H_
