// The marking of a large graph on every thread of a pool.
//
// Gives the marks and components of mark_components (component_finder.h),
// whatever the order of the table and whatever the threads do: each thread
// walks Pearce's way from starts of its own, claiming each procedure it
// enters, so no two walks ever enter the same procedure at once, and a
// component a walk closes is final. A walk that needs a procedure another
// walk holds leaves that call for last; if it is still held then, the walk
// waits a little (50 µs at most), then gives back what it holds and its
// start is tried again later. Where the walks cannot get on (a cycle
// through the whole graph), the threads give up early and what is left is
// walked on the caller's thread, as are the few starts still given back at
// the end. Each call is followed once by a walk that finishes, and again
// only by walks given back.
#ifndef RECUR_PARALLEL_MARKING_H_
#define RECUR_PARALLEL_MARKING_H_

#include "procedure_table.h"
#include "worker_pool.h"

namespace recur {

// Throws std::bad_alloc when memory runs out; an exception in a thread
// comes back through the pool.
void mark_in_parallel(ProcedureTable& table, WorkerPool& pool,
                      ProcedureId* components);

}  // namespace recur

#endif  // RECUR_PARALLEL_MARKING_H_
