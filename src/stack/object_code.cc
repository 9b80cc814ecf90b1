#include "stack/object_code.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "input_error.h"
#include "names.h"

namespace recur {

namespace {

// x86-64's relocation types on a call or jump, and ARM's of a call's type.
constexpr unsigned kX86Pc32 = 2, kX86Plt32 = 4, kX86GotPcRel = 9, kX86GotPcRelX = 41,
                   kX86RexGotPcRelX = 42;
constexpr unsigned kArmPc24 = 1, kArmThmCall = 10, kArmCall = 28, kArmJump24 = 29,
                   kArmThmJump24 = 30, kArmThmJump19 = 51;

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(std::strerror(errno));
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
      release();  // no destructor runs for a constructor that throws
      fail("not an ELF object file");
    }
  }
  ~ElfFile() { release(); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  Elf* elf() const { return elf_; }
  [[noreturn]] void fail(const std::string& what) const { throw InputError(0, path_ + ": " + what); }

 private:
  void release() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
    elf_ = nullptr;
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

struct Placed {
  uint64_t start;
  uint64_t end;
  uint32_t function;
  bool cold;
};

struct Reference {
  uint32_t from;  // NO_FUNCTION for data
  uint32_t to;
  bool call;
};

std::string_view without_cold(std::string_view name, bool& cold) {
  const size_t at = name.find(".cold");
  cold = at != std::string_view::npos && at > 0;
  return cold ? name.substr(0, at) : name;
}

// Functions that the compiler calls on its own (a struct's copy, a
// division, the stack protector): a call to one is no sign of assembly.
bool compiler_helper(std::string_view name) {
  for (const std::string_view prefix : {"__aeabi_", "__gnu_", "__stack_chk", "__udiv", "__div", "__umod",
                                        "__mod", "__mul", "__ashl", "__ashr", "__lshr", "__clz", "__ctz",
                                        "__popcount", "__cxa_", "_Unwind_"}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return name == "memcpy" || name == "memmove" || name == "memset" || name == "memcmp" || name == "abort";
}

// A name without its file and without the number that linking gives a
// static of a name that another file has too (clang's helper.1): what an
// object's symbol and the graph's name share.
std::string_view base_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return without_link_number(name);
}

bool unwind_table(std::string_view section) {
  return section == ".eh_frame" || section.starts_with(".ARM.exidx") ||
         section.starts_with(".ARM.extab") || section == ".gcc_except_table";
}

size_t entries_in(Elf* elf, const Elf_Data* data, Elf_Type type) {
  const size_t size = gelf_fsize(elf, type, 1, EV_CURRENT);
  return data == nullptr || size == 0 ? 0 : data->d_size / size;
}

class ObjectReader {
 public:
  ObjectReader(StackGraph& graph, ObjectCode& code) : graph_(graph), code_(code) {}

  void read(const std::string& path) {
    ElfFile file(path);
    Elf* elf = file.elf();
    const ObjectCode::Machine machine = machine_of(file);
    const Sections sections = sections_of(file);
    if (!sections.code) {
      if (sections.lto) ++code_.without_code;
      return;
    }
    Symbols symbols;
    if (!symbols_of(elf, sections, machine, symbols)) return;
    if (symbols.shared) ++code_.shared_sections;
    for (size_t index = 1; index < sections.headers.size(); ++index) {
      relocations_of(elf, sections, index, symbols, machine);
    }
  }

  // The sections of an object: each header and name by index, the symbol
  // table, whether there is machine code, and whether -flto's.
  struct Sections {
    std::vector<GElf_Shdr> headers{1};
    std::vector<std::string> names{1};
    std::vector<Elf_Scn*> scns{nullptr};
    Elf_Scn* symbols = nullptr;
    bool code = false;
    bool lto = false;
  };
  // Each symbol's function, kind, section and name where undefined, and
  // the functions of each section by place.
  struct Symbols {
    std::vector<uint32_t> function_of;
    std::vector<unsigned char> type;
    std::vector<size_t> section;
    std::vector<bool> cold;
    std::vector<std::string_view> undefined;
    std::vector<std::vector<Placed>> placed;
    bool shared = false;  // two functions in one section
    size_t count() const { return function_of.size(); }
  };

  ObjectCode::Machine machine_of(const ElfFile& file) {
    GElf_Ehdr header;
    if (gelf_getehdr(file.elf(), &header) == nullptr || header.e_type != ET_REL) {
      file.fail("not a relocatable object file (.o)");
    }
    const ObjectCode::Machine machine = header.e_machine == EM_X86_64 ? ObjectCode::X86_64
                                        : header.e_machine == EM_ARM  ? ObjectCode::ARM
                                                                      : ObjectCode::UNKNOWN;
    if (machine == ObjectCode::UNKNOWN) file.fail("not an x86-64 or 32-bit ARM object");
    if (code_.machine != ObjectCode::UNKNOWN && code_.machine != machine) {
      file.fail("an object of another machine than the files before it");
    }
    code_.machine = machine;
    ++code_.files;
    return machine;
  }

  static Sections sections_of(const ElfFile& file) {
    Elf* elf = file.elf();
    size_t names_index = 0;
    if (elf_getshdrstrndx(elf, &names_index) != 0) file.fail("no section names");
    Sections sections;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
      GElf_Shdr shdr;
      if (gelf_getshdr(section, &shdr) == nullptr) file.fail("a section header that cannot be read");
      const char* name = elf_strptr(elf, names_index, shdr.sh_name);
      const size_t index = elf_ndxscn(section);
      if (index >= sections.headers.size()) {
        sections.headers.resize(index + 1);
        sections.names.resize(index + 1);
        sections.scns.resize(index + 1, nullptr);
      }
      sections.headers[index] = shdr;
      sections.names[index] = name == nullptr ? "" : name;
      sections.scns[index] = section;
      if (shdr.sh_type == SHT_SYMTAB) sections.symbols = section;
      if ((shdr.sh_flags & SHF_EXECINSTR) != 0 && shdr.sh_size > 0) sections.code = true;
      if (sections.names[index].starts_with(".gnu.lto_")) sections.lto = true;
    }
    return sections;
  }

  bool symbols_of(Elf* elf, const Sections& sections, ObjectCode::Machine machine, Symbols& symbols) {
    if (sections.symbols == nullptr) return false;
    Elf_Data* data = elf_getdata(sections.symbols, nullptr);
    GElf_Shdr header;
    if (data == nullptr || gelf_getshdr(sections.symbols, &header) == nullptr) return false;
    // Counts from the data read, never from a header's word.
    const size_t count = entries_in(elf, data, ELF_T_SYM);
    symbols.function_of.assign(count, StackGraph::NO_FUNCTION);
    symbols.type.assign(count, STT_NOTYPE);
    symbols.section.assign(count, 0);
    symbols.cold.assign(count, false);
    symbols.undefined.assign(count, std::string_view());
    symbols.placed.assign(sections.headers.size(), {});
    std::string source;
    for (size_t i = 1; i < count; ++i) {
      GElf_Sym symbol;
      if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) continue;
      const char* raw = elf_strptr(elf, header.sh_link, symbol.st_name);
      const std::string_view name = raw == nullptr ? "" : raw;
      const unsigned char type = GELF_ST_TYPE(symbol.st_info);
      symbols.type[i] = type;
      symbols.section[i] = symbol.st_shndx;
      if (type == STT_FILE && source.empty()) source = name;
      const bool defined = symbol.st_shndx != SHN_UNDEF && symbol.st_shndx < SHN_LORESERVE;
      if (type == STT_FUNC || type == STT_GNU_IFUNC) {
        if (!defined || symbol.st_shndx >= sections.headers.size()) continue;
        bool cold = false;
        const std::string_view base = without_cold(name, cold);
        const uint32_t f = function_named(base, GELF_ST_BIND(symbol.st_info) == STB_LOCAL, source);
        symbols.function_of[i] = f;
        symbols.cold[i] = cold;
        if (!cold) defined_here_.insert(f);
        uint64_t start = symbol.st_value;
        if (machine == ObjectCode::ARM) start &= ~uint64_t{1};  // Thumb's low bit
        symbols.placed[symbol.st_shndx].push_back({start, start + std::max<uint64_t>(symbol.st_size, 1), f, cold});
      } else if (!defined && type == STT_NOTYPE && !name.empty()) {
        symbols.undefined[i] = name;  // a function or data elsewhere: known by its use
      }
    }
    for (std::vector<Placed>& functions : symbols.placed) {
      std::sort(functions.begin(), functions.end(),
                [](const Placed& a, const Placed& b) { return a.start < b.start; });
      // Two places of code, not two names of one (C++'s D1 and D2 alias).
      uint64_t first = UINT64_MAX;
      for (const Placed& p : functions) {
        if (p.cold) continue;
        if (first != UINT64_MAX && p.start != first) symbols.shared = true;
        if (first == UINT64_MAX) first = p.start;
      }
    }
    return true;
  }

  // The function at an offset of a section: of those that start last at or
  // before it (aliases start alike), one that reaches that far.
  static const Placed* at(const std::vector<Placed>& functions, uint64_t offset) {
    auto it = std::upper_bound(functions.begin(), functions.end(), offset,
                               [](uint64_t place, const Placed& p) { return place < p.start; });
    if (it == functions.begin()) return nullptr;
    const uint64_t start = std::prev(it)->start;
    while (it != functions.begin() && std::prev(it)->start == start) {
      --it;
      if (offset < it->end) return &*it;
    }
    return nullptr;
  }

  // The relocations of one section, of code or of allocated data but unwind
  // tables: each a call or an address taken.
  void relocations_of(Elf* elf, const Sections& sections, size_t index, const Symbols& symbols,
                      ObjectCode::Machine machine) {
    const GElf_Shdr& shdr = sections.headers[index];
    if (shdr.sh_type != SHT_RELA && shdr.sh_type != SHT_REL) return;
    if (shdr.sh_link != elf_ndxscn(sections.symbols) || shdr.sh_info >= sections.headers.size()) return;
    const size_t target = shdr.sh_info;
    const GElf_Shdr& into = sections.headers[target];
    if ((into.sh_flags & SHF_ALLOC) == 0 || unwind_table(sections.names[target])) return;
    const bool in_code = (into.sh_flags & SHF_EXECINSTR) != 0;
    Elf_Data* bytes = in_code ? elf_getdata(sections.scns[target], nullptr) : nullptr;
    Elf_Data* data = elf_getdata(sections.scns[index], nullptr);
    const size_t count = entries_in(elf, data, shdr.sh_type == SHT_RELA ? ELF_T_RELA : ELF_T_REL);
    for (size_t r = 0; r < count; ++r) {
      uint64_t offset = 0;
      uint64_t info = 0;
      int64_t addend = 0;
      if (shdr.sh_type == SHT_RELA) {
        GElf_Rela rela;
        if (gelf_getrela(data, static_cast<int>(r), &rela) == nullptr) continue;
        offset = rela.r_offset;
        info = rela.r_info;
        addend = rela.r_addend;
      } else {
        GElf_Rel rel;
        if (gelf_getrel(data, static_cast<int>(r), &rel) == nullptr) continue;
        offset = rel.r_offset;
        info = rel.r_info;
      }
      const size_t symbol = GELF_R_SYM(info);
      const auto type = static_cast<unsigned>(GELF_R_TYPE(info));
      if (symbol == 0 || symbol >= symbols.count()) continue;
      const bool call = in_code && is_call(machine, type, bytes, offset);
      // What it names: a function, or the function at a place.
      uint32_t to = symbols.function_of[symbol];
      bool cold = symbols.cold[symbol];
      if (symbols.type[symbol] == STT_SECTION && symbols.section[symbol] < symbols.placed.size()) {
        const std::vector<Placed>& there = symbols.placed[symbols.section[symbol]];
        const Placed* p = nullptr;
        if (there.size() == 1) {
          p = &there[0];
        } else if (shdr.sh_type == SHT_RELA) {
          const int64_t place = addend + (call && machine == ObjectCode::X86_64 ? 4 : 0);
          p = place >= 0 ? at(there, static_cast<uint64_t>(place)) : nullptr;
        }
        if (p != nullptr) {
          to = p->function;
          cold = p->cold;
        }
      }
      if (to == StackGraph::NO_FUNCTION && !symbols.undefined[symbol].empty()) {
        if (!call) {
          addressed_.emplace_back(symbols.undefined[symbol]);  // a function of another object, perhaps
          continue;
        }
        to = graph_.intern(symbols.undefined[symbol]);
      }
      if (to == StackGraph::NO_FUNCTION) continue;
      uint32_t from = StackGraph::NO_FUNCTION;
      if (in_code) {
        const Placed* caller = at(symbols.placed[target], offset);
        if (caller == nullptr) continue;
        from = caller->function;
        if (from == to && (cold || caller->cold)) continue;  // f and f.cold are one
      }
      calls_.push_back({from, to, call});
    }
  }

  // Once every object is read: what they show, into the graph.
  void apply() {
    for (const uint32_t f : defined_here_) {
      if (!graph_.defined(f)) {
        graph_.mark_defined(f);
        graph_.mark_assembly(f);  // code with no frame from the compiler
      }
    }
    for (const std::string& name : addressed_) {
      const uint32_t f = graph_.function(name);
      if (f != StackGraph::NO_FUNCTION && graph_.defined(f)) graph_.mark_registered(f);
    }
    // The graph's calls by caller.
    std::unordered_map<uint32_t, std::vector<uint32_t>> shown;
    for (const StackGraph::Call& call : graph_.calls()) shown[call.from].push_back(call.to);
    std::unordered_set<uint64_t> relocated;
    for (const Reference& ref : calls_) {
      if (ref.call) relocated.insert(uint64_t{ref.from} << 32 | ref.to);
    }
    std::unordered_set<uint64_t> added;
    for (const Reference& ref : calls_) {
      if (!ref.call) {
        if (graph_.defined(ref.to)) graph_.mark_registered(ref.to);
        continue;
      }
      if (ref.from == ref.to) continue;
      const std::vector<uint32_t>& callees = shown[ref.from];
      const std::string_view base = base_name(graph_.name(ref.to));
      if (std::any_of(callees.begin(), callees.end(),
                      [&](uint32_t g) { return g == ref.to || base_name(graph_.name(g)) == base; })) {
        continue;
      }
      if (!graph_.defined(ref.to)) {
        // Another name for an undefined call that no relocation names.
        const bool renamed = std::any_of(callees.begin(), callees.end(), [&](uint32_t g) {
          return !graph_.defined(g) && relocated.count(uint64_t{ref.from} << 32 | g) == 0;
        });
        if (renamed) continue;
      }
      if (!added.insert(uint64_t{ref.from} << 32 | ref.to).second) continue;
      graph_.add_object_call(ref.from, ref.to);
      if (graph_.defined(ref.to) && !compiler_helper(graph_.name(ref.to))) graph_.mark_assembly(ref.from);
    }
  }

 private:
  static bool is_call(ObjectCode::Machine machine, unsigned type, Elf_Data* bytes, uint64_t offset) {
    if (machine == ObjectCode::ARM) {
      return type == kArmPc24 || type == kArmThmCall || type == kArmCall || type == kArmJump24 ||
             type == kArmThmJump24 || type == kArmThmJump19;
    }
    if (bytes == nullptr || bytes->d_buf == nullptr || offset < 1 || offset > bytes->d_size) return false;
    const auto* code = static_cast<const unsigned char*>(bytes->d_buf);
    const unsigned char op = code[offset - 1];
    const unsigned char before = offset >= 2 ? code[offset - 2] : 0;
    if (type == kX86Pc32 || type == kX86Plt32) {
      return op == 0xE8 || op == 0xE9 || (before == 0x0F && op >= 0x80 && op <= 0x8F);
    }
    if (type == kX86GotPcRel || type == kX86GotPcRelX || type == kX86RexGotPcRelX) {
      return before == 0xFF && (op == 0x15 || op == 0x25);
    }
    return false;
  }

  // The graph's name for an object's function: a local one is FILE:NAME
  // there, as GCC titles it, FILE as the compiler was given it (a path,
  // where the object's file symbol has only its last part).
  uint32_t function_named(std::string_view name, bool local, const std::string& source) {
    if (local && !source.empty()) {
      const std::string qualified = source + ":" + std::string(name);
      const uint32_t f = graph_.function(qualified);
      if (f != StackGraph::NO_FUNCTION) return f;
      if (locals_.empty()) index_locals();
      const std::string tail = "/" + qualified;
      const auto found = locals_.find(std::string(name));
      if (found != locals_.end()) {
        for (const uint32_t g : found->second) {
          if (graph_.name(g).ends_with(tail)) return g;
        }
      }
      if (graph_.function(name) == StackGraph::NO_FUNCTION) return graph_.intern(qualified);
    }
    return graph_.intern(name);
  }

  // The graph's local functions (FILE:NAME) by NAME, made once.
  void index_locals() {
    locals_[""];  // made, even where there is none
    for (uint32_t f = 0; f < graph_.function_count(); ++f) {
      const std::string_view n = graph_.name(f);
      const size_t colon = n.rfind(':');
      if (colon != std::string_view::npos && colon + 1 < n.size()) {
        locals_[std::string(n.substr(colon + 1))].push_back(f);
      }
    }
  }

  StackGraph& graph_;
  ObjectCode& code_;
  std::vector<Reference> calls_;
  std::unordered_set<uint32_t> defined_here_;
  std::vector<std::string> addressed_;  // addresses taken of names that the object does not define
  std::unordered_map<std::string, std::vector<uint32_t>> locals_;
};

}  // namespace

ObjectCode read_objects(const std::vector<std::string>& paths, StackGraph& graph) {
  ObjectCode code;
  if (paths.empty()) return code;
  if (elf_version(EV_CURRENT) == EV_NONE) throw InputError(0, "libelf cannot be used");
  ObjectReader reader(graph, code);
  for (const std::string& path : paths) reader.read(path);
  reader.apply();
  return code;
}

}  // namespace recur
