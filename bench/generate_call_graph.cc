// Writes a call graph file of a named shape, deterministically from a seed.
//
//   generate_call_graph SHAPE SIZE [--seed N] [--crlf] [--open] > call.grp
//
// Shapes, named for what makes them hard:
//   realistic  SIZE calls of a program-like graph: SIZE/8 procedures with C
//              and C++-like names, skewed out-degree, mostly downward calls,
//              back edges making many small cycles, a few self-calls, one
//              cycle of a few thousand procedures, some calls written twice.
//   shuffled   the realistic graph with its callers written in an order
//              unrelated to who calls whom (as a build's files and
//              functions concatenate), each caller's calls kept together:
//              the same calls, the same file but for their order.
//   chain      one cycle through SIZE procedures (depth).
//   layers     SIZE layers of two procedures, each calling both of the next
//              (exponentially many paths); closed into a cycle unless --open.
//   collide    SIZE distinct names that all fall into one hash chain.
//   scattered  SIZE calls in the order a program makes them, as tools that
//              log calls at run time write them: 11,000 procedures, each
//              call's caller picked at random, so no caller's calls are
//              together in the file.
//   crafted    a cycle through SIZE 16-byte names whose index hash, as recur
//              computed it before that hash was keyed per run, shares its
//              low 17 bits: every lookup of such a recur walked one probe
//              run, so its time grew with the square of the names.
//   ordinary   the same cycle through SIZE random 16-byte names, for
//              comparison.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

// The calls to standard output; with a sites file, a site for each call
// there too, as recur-import --sites writes them ("caller callee site", the
// site in a file of the caller's module, its line the call's number).
class Output {
 public:
  Output(bool crlf, FILE* sites) : line_end_(crlf ? "\r\n" : "\n"), sites_(sites) {}
  ~Output() {
    flush();
    if (sites_ != nullptr) std::fclose(sites_);
  }
  void call(const std::string& caller, const std::string& callee) {
    buffer_ += caller;
    buffer_ += " -> ";
    buffer_ += callee;
    buffer_ += line_end_;
    if (sites_ != nullptr) {
      site_buffer_ += caller;
      site_buffer_ += ' ';
      site_buffer_ += callee;
      site_buffer_ += ' ';
      site_buffer_.append(caller, 0, caller.find('_')).append(".c:");
      site_buffer_ += std::to_string(++calls_ % 100000 + 1);
      site_buffer_ += ":5\n";
    }
    if (buffer_.size() > (1 << 20)) flush();
  }

 private:
  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
    if (sites_ != nullptr) std::fwrite(site_buffer_.data(), 1, site_buffer_.size(), sites_);
    site_buffer_.clear();
  }
  const char* line_end_;
  FILE* sites_;
  std::string buffer_;
  std::string site_buffer_;
  uint64_t calls_ = 0;
};

const char* const kModules[] = {"lua", "str", "tcc", "redis", "jq", "http", "io",
                                "mem", "gc", "parse", "lex", "vm", "net", "db",
                                "list", "dict", "util", "json", "crypto", "zip"};
const char* const kVerbs[] = {"get", "set", "init", "free", "read", "write",
                              "push", "pop", "find", "make", "check", "load",
                              "save", "open", "close", "emit", "scan", "walk",
                              "visit", "resolve", "expand", "compile", "eval"};
const char* const kNouns[] = {"node", "table", "buffer", "string", "value",
                              "token", "expr", "stmt", "block", "frame",
                              "object", "entry", "key", "index", "state",
                              "context", "handler", "callback", "module"};

template <size_t N>
const char* pick(Random& random, const char* const (&words)[N]) {
  return words[random.below(N)];
}

// Unique by its number; C-like (6..40 bytes) or, now and then, a mangled C++
// name of 60..200 bytes.
std::string procedure_name(Random& random, uint64_t number) {
  std::string name;
  if (random.chance(0.05)) {
    name = "_ZN";
    while (name.size() < 50 + random.below(140)) {
      const std::string part = std::string(pick(random, kNouns)) + pick(random, kVerbs);
      name += std::to_string(part.size()) + part;
    }
    name += 'E';
    name += std::to_string(number);
    name += "RKNS_6vectorIiEE";
    return name;
  }
  name = pick(random, kModules);
  name += '_';
  name += pick(random, kVerbs);
  name += '_';
  name += pick(random, kNouns);
  if (random.chance(0.5)) {
    name += '_';
    name += pick(random, kNouns);
  }
  name += std::to_string(number);
  return name;
}

// Procedures come in modules of kModuleSize; calls go down the order (to a
// later procedure of the same module or of a later module), except back
// edges inside a module, which make the small cycles. The large cycle is a
// ring of its own that others call into.
void realistic(uint64_t calls, Random& random, Output& out, bool shuffled = false) {
  constexpr uint64_t kModuleSize = 64;
  const uint64_t count = calls / 8 > 64 ? calls / 8 : 64;
  const uint64_t ring = count / 40 < 3000 ? count / 40 : 3000;
  const uint64_t plain = count - ring;  // procedures 0..plain-1; then the ring
  std::vector<std::string> names(count);
  for (uint64_t i = 0; i < count; ++i) names[i] = procedure_name(random, i);
  uint64_t written = 0;
  // Shuffled: each visit of a caller's calls kept, then written in a random
  // order of the visits.
  std::vector<std::pair<uint32_t, uint32_t>> kept;
  std::vector<size_t> visits;  // where each visit's calls start in kept
  auto emit = [&](uint64_t caller, uint64_t callee) {
    if (written < calls) {
      if (shuffled) {
        kept.emplace_back(static_cast<uint32_t>(caller), static_cast<uint32_t>(callee));
      } else {
        out.call(names[caller], names[callee]);
      }
    }
    ++written;
  };
  auto more = [&] { return written < calls; };
  for (uint64_t caller = 0; more(); caller = (caller + 1) % count) {
    visits.push_back(kept.size());
    if (caller >= plain) {  // the ring
      emit(caller, caller + 1 < count ? caller + 1 : plain);
      continue;
    }
    const uint64_t module_start = caller - caller % kModuleSize;
    const uint64_t module_end = module_start + kModuleSize < plain ? module_start + kModuleSize : plain;
    // Skewed out-degree: most make a few calls, some make many.
    uint64_t degree = 1 + random.below(8);
    if (random.chance(0.12)) degree += random.below(48);
    for (uint64_t k = 0; k < degree && more(); ++k) {
      uint64_t callee;
      if (random.chance(0.008) && caller > module_start) {
        callee = module_start + random.below(caller - module_start);  // back edge
      } else if (random.chance(0.004)) {
        callee = caller;
      } else if (ring > 0 && random.chance(0.01)) {
        callee = plain + random.below(ring);
      } else if (caller + 1 < module_end && random.chance(0.5)) {
        callee = caller + 1 + random.below(module_end - caller - 1);
      } else if (module_end < plain) {
        callee = module_end + random.below(plain - module_end);
      } else if (caller + 1 < module_end) {  // the last module
        callee = caller + 1;
      } else {
        callee = ring > 0 ? plain + random.below(ring) : caller;
      }
      emit(caller, callee);
      if (random.chance(0.05)) emit(caller, callee);  // written twice
    }
  }
  if (!shuffled) return;
  visits.push_back(kept.size());
  std::vector<size_t> order(visits.size() - 1);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  Random shuffle(0x5eed5eedULL);
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[shuffle.below(i)]);
  for (const size_t visit : order) {
    for (size_t k = visits[visit]; k < visits[visit + 1]; ++k) out.call(names[kept[k].first], names[kept[k].second]);
  }
}

void chain(uint64_t count, Output& out) {
  for (uint64_t i = 0; i < count; ++i) {
    std::string from(1, 'p');
    std::string to(1, 'p');
    from += std::to_string(i);
    to += std::to_string((i + 1) % count);
    out.call(from, to);
  }
}

void layers(uint64_t count, bool open, Output& out) {
  auto name = [](uint64_t layer, int k) {
    return std::string(k ? "layer_b" : "layer_a") + std::to_string(layer);
  };
  for (uint64_t layer = 0; layer + 1 < count; ++layer) {
    for (int from = 0; from < 2; ++from) {
      for (int to = 0; to < 2; ++to) out.call(name(layer, from), name(layer + 1, to));
    }
  }
  if (!open && count > 1) out.call(name(count - 1, 0), name(0, 0));
}

// Only the last 32 bytes of a name choose its chain, so a common 32-byte tail
// puts every name into the same one.
void collide(uint64_t count, Random& random, Output& out) {
  const std::string tail = "_shared_tail_of_thirty_two_bytes";
  auto name = [&](uint64_t i) {
    std::string made(1, 'c');
    made += std::to_string(i);
    made += tail;
    return made;
  };
  for (uint64_t i = 0; i < count; ++i) {
    out.call(name(i), name((i + 1) % count));
    out.call(name(i), name(random.below(count)));
  }
}

// Calls in trace order: each procedure has a few callees of its own (mostly
// later procedures, now and then an earlier one, which makes cycles), and
// the calls come in random order.
void scattered(uint64_t calls, Random& random, Output& out) {
  constexpr uint64_t kProcedures = 11000;
  constexpr uint64_t kCallees = 8;
  std::vector<std::string> names(kProcedures);
  for (uint64_t i = 0; i < kProcedures; ++i) {
    names[i] = "trace_" + std::string(pick(random, kVerbs)) + "_" + std::to_string(i);
  }
  std::vector<uint64_t> callees(kProcedures * kCallees);
  for (uint64_t i = 0; i < kProcedures; ++i) {
    for (uint64_t k = 0; k < kCallees; ++k) {
      callees[i * kCallees + k] = random.chance(0.02)
                                      ? random.below(kProcedures)
                                      : (i + 1 + random.below(200)) % kProcedures;
    }
  }
  for (uint64_t c = 0; c < calls; ++c) {
    const uint64_t caller = random.below(kProcedures);
    out.call(names[caller], names[callees[caller * kCallees + random.below(kCallees)]]);
  }
}

// The index hash of recur before it was keyed, for 16-byte names: a state
// mixed with the first eight bytes, then with the last eight, then mixed
// twice more. Each step can be undone, so names can be made to order.
constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kMix1 = 0xbf58476d1ce4e5b9ULL;
constexpr uint64_t kMix2 = 0x94d049bb133111ebULL;
constexpr uint64_t kMix3 = 0xd6e8feb86659fd93ULL;

uint64_t inverse(uint64_t odd) {  // modulo 2^64, by Newton's iteration
  uint64_t x = odd;
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

bool name_byte(unsigned char c) {
  return c != 0 && c != 0x1A && c != ' ' && (c < 0x09 || c > 0x0D);
}

// A 16-byte name whose old index hash has these low 17 bits.
std::string crafted_name(Random& random, uint32_t low_bits) {
  for (;;) {
    uint64_t first = 0;
    for (int i = 0; i < 8; ++i) {
      unsigned char c;
      do c = static_cast<unsigned char>(random.next()); while (!name_byte(c));
      first |= uint64_t{c} << (8 * i);
    }
    uint64_t h = (kSeed ^ 16) ^ first;
    h *= kMix1;
    h ^= h >> 31;
    // Undo the last steps from a final value with the wanted low bits.
    uint64_t y = (random.next() << 17) | low_bits;
    y ^= y >> 32;
    y *= inverse(kMix3);
    y ^= y >> 32;
    y *= inverse(kMix2);
    const uint64_t last = y ^ h;
    std::string name(16, '\0');
    bool valid = true;
    for (int i = 0; i < 8; ++i) {
      name[static_cast<size_t>(i)] = static_cast<char>(first >> (8 * i));
      const auto c = static_cast<unsigned char>(last >> (8 * i));
      valid = valid && name_byte(c);
      name[static_cast<size_t>(8 + i)] = static_cast<char>(c);
    }
    if (valid) return name;
  }
}

std::string ordinary_name(Random& random) {
  std::string name(16, '\0');
  for (char& c : name) {
    unsigned char b;
    do b = static_cast<unsigned char>(random.next()); while (!name_byte(b));
    c = static_cast<char>(b);
  }
  return name;
}

void cycle_of(const std::vector<std::string>& names, Output& out) {
  for (size_t i = 0; i < names.size(); ++i) {
    out.call(names[i], names[(i + 1) % names.size()]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s realistic|shuffled|chain|layers|collide|scattered|crafted|"
                 "ordinary SIZE [--seed N] [--crlf] [--open] [--sites FILE]\n",
                 argv[0]);
    return 2;
  }
  const std::string shape = argv[1];
  const uint64_t size = std::strtoull(argv[2], nullptr, 10);
  uint64_t seed = 1;
  bool crlf = false;
  bool open = false;
  FILE* sites = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--crlf")) crlf = true;
    else if (!std::strcmp(argv[i], "--open")) open = true;
    else if (!std::strcmp(argv[i], "--sites") && i + 1 < argc) {
      sites = std::fopen(argv[++i], "w");
      if (sites == nullptr) {
        std::perror(argv[i]);
        return 1;
      }
    }
  }
  Random random(seed);
  Output out(crlf, sites);
  if (shape == "realistic") realistic(size, random, out);
  else if (shape == "shuffled") realistic(size, random, out, true);
  else if (shape == "chain") chain(size, out);
  else if (shape == "layers") layers(size, open, out);
  else if (shape == "collide") collide(size, random, out);
  else if (shape == "scattered") scattered(size, random, out);
  else if (shape == "crafted" || shape == "ordinary") {
    std::vector<std::string> names;
    for (uint64_t i = 0; i < size; ++i) {
      names.push_back(shape == "crafted" ? crafted_name(random, 0x5A5A)
                                         : ordinary_name(random));
    }
    cycle_of(names, out);
  }
  else {
    std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
    return 2;
  }
  return 0;
}
