// Where the reading of a call graph ended within a call: the line of the
// call that is not whole, for a warning. Reads the file again from its
// start, one call at a time, so it is asked only once a reading has
// ended so (ReadEnd::cut_short).
#ifndef RECUR_CYCLES_READING_STOP_H_
#define RECUR_CYCLES_READING_STOP_H_

#include <cstddef>

namespace recur {

// The line (from 1) where the first call that is not whole begins, in the
// regular file at path; 0 when it is not a regular file, cannot be read,
// or holds no such call.
size_t line_of_call_cut_short(const char* path);

}  // namespace recur

#endif  // RECUR_CYCLES_READING_STOP_H_
