// LLVM bitcode and textual IR (.bc, .ll; -flto's objects are bitcode named
// .o), read with LLVM's own libraries: the direct calls, and the calls
// through pointers resolved by the type metadata that clang writes for a
// program built with
//
//   clang   -flto -fvisibility=hidden -fsanitize=cfi-icall
//   clang++ -flto -fvisibility=hidden -fwhole-program-vtables -fsanitize=cfi-icall
//
// and linked into one module (llvm-link). A call through a function
// pointer carries llvm.type.test with its C type's id: its candidates are
// the functions whose address is taken that carry that id (!type), and
// those whose address is cast to the call's type. A virtual call tests
// its vtable pointer with the static class's id: its candidates are the
// functions at the call's offset in every vtable that serves that class.
// A call that neither resolves is unresolved, and why. The program is a
// closed world: a pointer from dlsym, a library or assembly is not seen.
//
// Only recur-import links this: the other programs read what it writes.
#ifndef RECUR_IMPORT_LLVM_READER_H_
#define RECUR_IMPORT_LLVM_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "import/readers.h"

namespace recur {

struct ResolvedCall {
  std::string caller;
  std::string site;  // file:line:column, or ""
  bool by_class = false;  // by class hierarchy, else by function type
  std::vector<std::string> targets;  // none where unresolved
  std::string unresolved;            // why, where unresolved
};

struct LlvmResolution {
  std::vector<ResolvedCall> calls;   // a site a call, in the module's order
  std::vector<std::string> registered;  // address taken, no site's candidate
};

// Whether the text is bitcode (its magic, or the wrapper's) or IR text.
bool is_llvm_bitcode(std::string_view text);
bool is_llvm_text(std::string_view text);

// Gives each direct call to sink (site as the debug information has it),
// each function to notes, and the calls through pointers to resolution.
// Throws ImportError for a module LLVM cannot read.
void read_llvm(std::string_view text, std::string_view path, const CallSink& sink,
               ReadNotes& notes, LlvmResolution& resolution);

}  // namespace recur

#endif  // RECUR_IMPORT_LLVM_READER_H_
