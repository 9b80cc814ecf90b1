// How a name that a user writes finds a function: a table of names as
// the compilers give them, and what each way of writing one names.
#include "names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace recur {
namespace {

TEST(NameFinder, EachWayOfWritingANameFindsItsFunctions) {
  const std::vector<std::string> names = {
      "main",           "lstrlib.c:str_len", "a.c:h",      "b.c:h",       "_ZNK4Tree5depthEi",
      "_ZN4Plan12AddSubTargetEv", "_ZN1A1fEi", "_ZN1A1fEd", "f.isra.0", "g",
      "g.part.0",       "helper.1",          "an.cc:_ZN12_GLOBAL__N_11W3runEv"};
  const NameFinder finder(
      names.size(), [&](uint32_t id) { return std::string_view(names[id]); },
      [&](std::string_view wanted) {
        const auto at = std::find(names.begin(), names.end(), wanted);
        return at == names.end() ? NameFinder::NONE : static_cast<uint32_t>(at - names.begin());
      });
  struct Case {
    const char* wanted;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"main", {"main"}},
      {"str_len", {"lstrlib.c:str_len"}},
      {"h", {"a.c:h", "b.c:h"}},
      {"a.c:h", {"a.c:h"}},
      {"Tree::depth(int) const", {"_ZNK4Tree5depthEi"}},
      {"Tree::depth", {"_ZNK4Tree5depthEi"}},
      {"Plan::AddSubTarget", {"_ZN4Plan12AddSubTargetEv"}},
      {"A::f", {"_ZN1A1fEi", "_ZN1A1fEd"}},
      {"A::f(double)", {"_ZN1A1fEd"}},
      {"(anonymous namespace)::W::run", {"an.cc:_ZN12_GLOBAL__N_11W3runEv"}},
      {"an.cc:(anonymous namespace)::W::run()", {"an.cc:_ZN12_GLOBAL__N_11W3runEv"}},
      {"f", {"f.isra.0"}},
      {"f.constprop.1", {"f.isra.0"}},
      {"g", {"g"}},
      {"g.part.0", {"g.part.0"}},
      {"helper", {"helper.1"}},
      {"lstrlib.c:str_len.isra.0", {"lstrlib.c:str_len"}},
      {"nowhere", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const uint32_t id : finder.find(c.wanted)) found.push_back(names[id]);
    std::vector<std::string> expected = c.found;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.wanted;
  }
}

TEST(NameFinder, NamesAreWrittenSoThatTheyReadBack) {
  for (const std::string& name : {std::string("a b"), std::string("tab\there"), std::string("back\\slash"),
                                 std::string("\x7f\x01z")}) {
    std::string back;
    ASSERT_TRUE(unescape_shown(shown_name(name), back)) << name;
    EXPECT_EQ(back, name);
  }
  EXPECT_EQ(shown_name("a\tb"), "a\\x09b");
  std::string out;
  EXPECT_TRUE(unescape_shown("my\\x20dir", out));
  EXPECT_EQ(out, "my dir");
  EXPECT_FALSE(unescape_shown("a\\qb", out));
  EXPECT_EQ(demangled("a.cc:_ZNK4Tree5depthEi"), "a.cc:Tree::depth(int) const");
  EXPECT_EQ(demangled("main"), "");
  EXPECT_EQ(without_clone_suffix("f.constprop.0.isra.0"), "f");
  EXPECT_EQ(without_clone_suffix("f.cold"), "f");
}

}  // namespace
}  // namespace recur
