// What a program's object files show that its call graph does not, read
// with libelf (x86-64 and 32-bit ARM, Thumb included):
//
//   - a call or tail jump (a relocation on a call or jump instruction, or
//     of a call's type) that the graph lacks: a call seen in the object
//     code only. To a function of the program, it makes the caller's
//     frame unknown (code the compiler did not write: assembly); to one
//     outside it, it is a call to a function with no frame information.
//     Where the graph calls an undefined Y that no relocation names, a
//     relocation to another undefined X is taken as that call (glibc's
//     fopen written fopen64);
//   - an address taken of a function (any other relocation in code or in
//     allocated data, but for unwind tables): a task, a handler, a
//     callback. Such a function is registered.
//
// A relocation against a section symbol names the function at that
// place; code in f.cold is f's. Calls and addresses within one section
// leave no relocation: objects are read soundly when built with
// -ffunction-sections (and -fdata-sections).
#ifndef RECUR_STACK_OBJECT_CODE_H_
#define RECUR_STACK_OBJECT_CODE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "stack/stack_graph.h"

namespace recur {

struct ObjectCode {
  enum Machine { UNKNOWN, X86_64, ARM };
  Machine machine = UNKNOWN;
  size_t files = 0;
  size_t without_code = 0;       // objects of -flto: no machine code
  size_t shared_sections = 0;    // objects with two functions in one section
};

// Reads the objects and adds what they show to graph (once finished).
// Throws InputError (its line 0) naming the file for one that is not an
// ELF object of those machines, or whose machine differs from the
// others'; the message starts with the path.
ObjectCode read_objects(const std::vector<std::string>& paths, StackGraph& graph);

}  // namespace recur

#endif  // RECUR_STACK_OBJECT_CODE_H_
