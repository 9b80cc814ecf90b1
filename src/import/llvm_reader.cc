/*
 * Parses an LLVM module and reports its calls: a call whose callee is a known function goes
 * straight to the sink, and a call through a pointer goes to the resolver, which lists the
 * functions it could reach. The resolver first indexes the whole module by type id, so a call can
 * be matched wherever its type test stands. Each resolved call also marks its candidates as
 * called, and what is left of the address-taken functions is reported at the end as registered.
 * That last step is right only once the walk over all calls is done.
 */
#include "import/llvm_reader.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace recur {

namespace {

std::string site_of(const llvm::Instruction& instruction) {
  const llvm::DILocation* location = instruction.getDebugLoc().get();
  if (location == nullptr || location->getLine() == 0) return "";
  std::string site = location->getFilename().str() + ":" + std::to_string(location->getLine());
  // Appended piece by piece: g++ 12 at -O3 takes ":" + a string for an
  // overlapping copy (-Wrestrict).
  if (location->getColumn() > 0) {
    site += ':';
    site += std::to_string(location->getColumn());
  }
  return site;
}

// The type ids of a global's !type metadata, with their offsets.
std::vector<std::pair<uint64_t, std::string>> type_ids(const llvm::GlobalObject& global) {
  llvm::SmallVector<llvm::MDNode*, 4> types;
  global.getMetadata(llvm::LLVMContext::MD_type, types);
  std::vector<std::pair<uint64_t, std::string>> ids;
  for (const llvm::MDNode* type : types) {
    if (type->getNumOperands() < 2) continue;
    const auto* offset = llvm::mdconst::dyn_extract<llvm::ConstantInt>(type->getOperand(0));
    const auto* id = llvm::dyn_cast<llvm::MDString>(type->getOperand(1));
    // An id may also be a metadata node instead of a string. The tables are keyed by string, so
    // such an entry is passed over.
    if (offset == nullptr || id == nullptr) continue;
    ids.emplace_back(offset->getZExtValue(), id->getString().str());
  }
  return ids;
}

// The constant at a byte offset in a global's initializer: a vtable's slot.
const llvm::Constant* element_at(const llvm::Constant* value, uint64_t offset,
                                 const llvm::DataLayout& layout) {
  // Each round steps into one struct field or array element and keeps the offset left within it.
  // With 8-byte pointers, offset 24 in a struct whose first field is an array of four: field 0
  // leaves 24, 24 / 8 picks element 3 and leaves 0, and that element is returned. An offset into
  // the middle of a plain value gives null.
  while (value != nullptr) {
    if (const auto* record = llvm::dyn_cast<llvm::ConstantStruct>(value)) {
      const llvm::StructLayout* fields = layout.getStructLayout(record->getType());
      // Checked first because getElementContainingOffset needs an offset inside the struct.
      if (offset >= fields->getSizeInBytes()) return nullptr;
      const unsigned field = fields->getElementContainingOffset(offset);
      offset -= fields->getElementOffset(field);
      value = record->getOperand(field);
    } else if (const auto* array = llvm::dyn_cast<llvm::ConstantArray>(value)) {
      const uint64_t size = layout.getTypeAllocSize(array->getType()->getElementType());
      if (size == 0 || offset / size >= array->getNumOperands()) return nullptr;
      value = array->getOperand(static_cast<unsigned>(offset / size));
      offset %= size;
    } else {
      return offset == 0 ? value : nullptr;
    }
  }
  return nullptr;
}

// Holds pointers into the module and a reference to its data layout, so the module must outlive
// it.
class Resolver {
 public:
  explicit Resolver(const llvm::Module& module) : layout_(module.getDataLayout()) {
    for (const llvm::Function& function : module) {
      // Only a function with a body whose address is used other than as a direct callee can be a
      // candidate.
      if (function.isDeclaration() || !function.hasAddressTaken()) continue;
      taken_.insert(&function);
      for (const auto& [offset, id] : type_ids(function)) by_type_[id].insert(&function);
      // A cast of its address to another function type makes it one of
      // that type's too.
      for (const llvm::User* user : function.users()) {
        const auto* cast = llvm::dyn_cast<llvm::ConstantExpr>(user);
        if (cast == nullptr || !cast->isCast()) continue;
        const auto* pointer = llvm::dyn_cast<llvm::PointerType>(cast->getType());
        // An opaque pointer names no function type, so a cast to one adds nothing here.
        if (pointer == nullptr || pointer->isOpaque()) continue;
        if (const auto* type = llvm::dyn_cast<llvm::FunctionType>(pointer->getNonOpaquePointerElementType())) {
          by_cast_[type].insert(&function);
        }
      }
    }
    for (const llvm::GlobalVariable& global : module.globals()) {
      if (!global.hasInitializer()) continue;
      // The offset is the address point, where the slots for that type id begin. A derived class's
      // vtable also carries its bases' ids, so looking up a base finds the overriders too.
      for (const auto& [offset, id] : type_ids(global)) vtables_[id].emplace_back(&global, offset);
    }
    // What each llvm.type.test tests, by the value it tests.
    for (const llvm::Function& function : module) {
      for (const llvm::BasicBlock& block : function) {
        for (const llvm::Instruction& instruction : block) {
          const auto* test = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
          if (test == nullptr || test->getIntrinsicID() != llvm::Intrinsic::type_test) continue;
          const auto* id = llvm::dyn_cast<llvm::MetadataAsValue>(test->getArgOperand(1));
          const auto* name = id == nullptr ? nullptr : llvm::dyn_cast<llvm::MDString>(id->getMetadata());
          // Casts are stripped here and again in resolve(), so that both arrive at the same value
          // as the key.
          if (name != nullptr) tested_[test->getArgOperand(0)->stripPointerCasts()] = name->getString().str();
        }
      }
    }
  }

  // The candidates of a call through a pointer, or why it has none.
  void resolve(const llvm::CallBase& call, ResolvedCall& resolved) {
    const llvm::Value* callee = call.getCalledOperand()->stripPointerCasts();
    // A set, since a function may be found by its type id and by a cast, or in several vtables.
    std::set<const llvm::Function*> candidates;
    if (const auto tested = tested_.find(callee); tested != tested_.end()) {
      // A function pointer tested against its C type.
      const auto& typed = by_type_[tested->second];
      candidates.insert(typed.begin(), typed.end());
      // LLVM keeps one object for each function type in a context, so comparing pointers compares
      // types.
      const auto cast = by_cast_.find(call.getFunctionType());
      if (cast != by_cast_.end()) candidates.insert(cast->second.begin(), cast->second.end());
      if (candidates.empty()) resolved.unresolved = "no function of its type has its address taken";
    } else if (const auto* load = llvm::dyn_cast<llvm::LoadInst>(callee)) {
      // A slot loaded from a vtable whose pointer was tested.
      const llvm::Value* slot = load->getPointerOperand()->stripPointerCasts();
      // Stays 0 where the load reads straight through the vtable pointer, which is the first slot.
      uint64_t offset = 0;
      if (const auto* step = llvm::dyn_cast<llvm::GEPOperator>(slot)) {
        // accumulateConstantOffset requires an integer exactly as wide as the pointer's index
        // type.
        llvm::APInt bytes(layout_.getIndexTypeSizeInBits(step->getType()), 0);
        if (!step->accumulateConstantOffset(layout_, bytes)) {
          resolved.unresolved = "a slot at an offset that is not constant (a member-function pointer?)";
          return;
        }
        offset = bytes.getZExtValue();
        slot = step->getPointerOperand()->stripPointerCasts();
      }
      const auto tested = tested_.find(slot);
      if (tested == tested_.end()) {
        resolved.unresolved = "no type test (built without -fsanitize=cfi-icall or -fwhole-program-vtables?)";
        return;
      }
      // Set before the vtables are looked up, so it holds even when no candidate is found.
      resolved.by_class = true;
      const auto vtables = vtables_.find(tested->second);
      if (vtables == vtables_.end()) {
        resolved.unresolved = "no vtable of its class is in the program (a library's class?)";
        return;
      }
      for (const auto& [vtable, point] : vtables->second) {
        // With an address point of 16 and a slot offset of 8, this reads byte 24 of the
        // initializer.
        const llvm::Constant* entry = element_at(vtable->getInitializer(), point + offset, layout_);
        const auto* function =
            entry == nullptr ? nullptr : llvm::dyn_cast<llvm::Function>(entry->stripPointerCastsAndAliases());
        if (function != nullptr && !function->isDeclaration()) candidates.insert(function);
      }
      if (candidates.empty()) resolved.unresolved = "no vtable of its class has a function in that slot";
    } else {
      resolved.unresolved = "no type test (built without -fsanitize=cfi-icall or -fwhole-program-vtables?)";
    }
    for (const llvm::Function* function : candidates) {
      resolved.targets.push_back(function->getName().str());
      called_.insert(function);
    }
    // The set is ordered by address, which can differ between runs; sorting by name makes the
    // output stable.
    std::sort(resolved.targets.begin(), resolved.targets.end());
  }

  // Address taken, and no site's candidate.
  std::vector<std::string> registered() const {
    std::vector<std::string> names;
    for (const llvm::Function* function : taken_) {
      if (called_.count(function) == 0) names.push_back(function->getName().str());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  const llvm::DataLayout& layout_;
  std::set<const llvm::Function*> taken_;
  std::set<const llvm::Function*> called_;
  std::unordered_map<std::string, std::set<const llvm::Function*>> by_type_;
  std::map<const llvm::FunctionType*, std::set<const llvm::Function*>> by_cast_;
  // By type id: each vtable that carries it, with the address point.
  std::unordered_map<std::string, std::vector<std::pair<const llvm::GlobalVariable*, uint64_t>>> vtables_;
  std::unordered_map<const llvm::Value*, std::string> tested_;
};

}  // namespace

bool is_llvm_bitcode(std::string_view text) {
  // The length is compared too, so a text shorter than four bytes is not bitcode.
  return text.substr(0, 4) == std::string_view("BC\xC0\xDE", 4) ||
         text.substr(0, 4) == std::string_view("\xDE\xC0\x17\x0B", 4);
}

bool is_llvm_text(std::string_view text) {
  return text.substr(0, 12) == "; ModuleID =" || text.substr(0, 16) == "source_filename ";
}

void read_llvm(std::string_view text, std::string_view path, const CallSink& sink, ReadNotes& notes,
               LlvmResolution& resolution) {
  // Declared before the module so that it is destroyed after it; a module must not outlive its
  // context.
  llvm::LLVMContext context;
  llvm::SMDiagnostic fault;
  const llvm::MemoryBufferRef buffer(llvm::StringRef(text.data(), text.size()),
                                     llvm::StringRef(path.data(), path.size()));
  const std::unique_ptr<llvm::Module> module = llvm::parseIR(buffer, fault, context);
  if (!module) {
    throw ImportError(fault.getLineNo() > 0 ? static_cast<size_t>(fault.getLineNo()) : 0,
                      "not a module LLVM " LLVM_VERSION_STRING " reads: " + fault.getMessage().str());
  }
  Resolver resolver(*module);
  for (const llvm::Function& function : *module) {
    if (function.isIntrinsic()) continue;
    notes.saw(function.getName().str(), !function.isDeclaration());
  }
  for (const llvm::Function& function : *module) {
    const std::string caller = function.getName().str();
    for (const llvm::BasicBlock& block : function) {
      for (const llvm::Instruction& instruction : block) {
        // CallBase takes in invoke as well as call, so calls that may throw are counted.
        const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
        if (call == nullptr || call->isInlineAsm()) continue;
        // A call of an alias (C++'s D1 of a D2 whose body it shares) is a
        // call of the function it stands for.
        const llvm::Value* callee = call->getCalledOperand()->stripPointerCastsAndAliases();
        if (const auto* direct = llvm::dyn_cast<llvm::Function>(callee)) {
          if (!direct->isIntrinsic()) sink(caller, direct->getName().str(), site_of(instruction));
          // Reached for intrinsics too, so they are neither reported nor counted as indirect.
          continue;
        }
        if (llvm::isa<llvm::Constant>(callee)) continue;  // a null or a constant address
        // Counted whether or not candidates are found; the outcome goes to resolution.calls, not
        // to the sink.
        ++notes.indirect_calls;
        ResolvedCall resolved;
        resolved.caller = caller;
        resolved.site = site_of(instruction);
        resolver.resolve(*call, resolved);
        resolution.calls.push_back(std::move(resolved));
      }
    }
  }
  // Must follow the loop: before it ends, a function that a later call could reach would still be
  // listed.
  resolution.registered = resolver.registered();
}

}  // namespace recur
