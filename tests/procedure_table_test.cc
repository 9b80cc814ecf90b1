#include "procedure_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace recur {
namespace {

struct ChainCase {
  std::string name;
  uint32_t chain;
};

TEST(HashName, GoldenChains) {
  const std::string a32(32, 'a');
  const ChainCase cases[] = {
      {"a", 97},
      {"f", 102},
      {"main", 1580},
      {"Main", 1324},
      {"MAIN", 1100},
      {"\xE9", 1202},             // counts as -23: h = 0xFFFFFFE9
      {"caf\xE9", 1361},          // not 1617, as an unsigned byte would give
      {a32, 1128},                // h = 0xFFFFFF9F
      {"x" + a32, 1128},          // only the last 32 bytes count
      {"y" + a32, 1128},
      {"ba", 293},
      {"ac", 293},
      {"", 0},
      {"factor", 447},
      {"expr", 1626},
      {"term", 1669},
  };
  for (const ChainCase& c : cases) {
    EXPECT_EQ(hash_name(c.name), c.chain) << "name: " << c.name;
  }
}

// The record of a name, found by looking at every record.
ProcedureId scan_for(const ProcedureTable& table, const std::string& name) {
  for (ProcedureId p = 0; p < table.procedure_count(); ++p) {
    if (name == table.name(p)) return p;
  }
  return NO_PROCEDURE;
}

TEST(FindProcedure, CreatesOnAMissAndFindsTheSameRecordAfter) {
  ProcedureTable table;
  const ProcedureId main_id = table.find_procedure("main");
  const ProcedureId f_id = table.find_procedure("f");
  EXPECT_EQ(main_id, 0u);
  EXPECT_EQ(f_id, 1u);
  table.procedure(main_id).flags = 2;
  EXPECT_EQ(table.find_procedure("main"), main_id);
  EXPECT_EQ(table.procedure_count(), 2u);
  EXPECT_EQ(table.procedure(main_id).flags, 2u);  // left as it was
  EXPECT_NE(table.find_procedure("Main"), main_id);  // case matters
  EXPECT_EQ(table.procedure_count(), 3u);
  EXPECT_EQ(table.procedure(main_id).chain, 1580u);
  EXPECT_EQ(table.lookup("main"), main_id);
  EXPECT_EQ(table.lookup("nowhere"), NO_PROCEDURE);
}

// Table order: by chain, and in a chain the newest first.
TEST(FindProcedure, NewestStandsFirstInItsChain) {
  ProcedureTable table;
  const ProcedureId ac = table.find_procedure("ac");
  const ProcedureId ba = table.find_procedure("ba");
  const ProcedureId a = table.find_procedure("a");
  EXPECT_EQ(testing::table_order(table), (std::vector<ProcedureId>{a, ba, ac}));
}

TEST(FindProcedure, KeepsItsOwnCopyOfTheName) {
  ProcedureTable table;
  std::string buffer = "parse";
  const ProcedureId id = table.find_procedure(buffer);
  buffer = "xxxxx";
  EXPECT_STREQ(table.name(id), "parse");
  EXPECT_EQ(table.find_procedure("parse"), id);
}

TEST(FindProcedure, NamesThatArePrefixesOfEachOtherAreDistinct) {
  ProcedureTable table;
  const ProcedureId ab = table.find_procedure("ab");
  const ProcedureId a = table.find_procedure("a");
  const ProcedureId abc = table.find_procedure("abc");
  const ProcedureId empty = table.find_procedure("");
  EXPECT_EQ(table.procedure_count(), 4u);
  EXPECT_EQ(table.find_procedure("a"), a);
  EXPECT_EQ(table.find_procedure("ab"), ab);
  EXPECT_EQ(table.find_procedure("abc"), abc);
  EXPECT_EQ(table.find_procedure(""), empty);
}

// Many names, long ones, and hashes that keep few bits, so that probe runs
// are long and wrap past the end of a shard's index as it grows: every
// lookup must give the one record of its name.
TEST(FindProcedure, IndexFindsEveryNameUnderAnyHash) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("proc_" + std::to_string(i));
  names.push_back(std::string(100000, 'z'));
  for (const uint64_t mask : {~uint64_t{0}, uint64_t{0x3F}, uint64_t{0}}) {
    const size_t count = mask == 0 ? 2000 : names.size();  // 0: quadratic
    ProcedureTable table(IndexHasher(1, 2, mask));
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(table.find_procedure(names[i]), i);
    }
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(table.find_procedure(names[i]), i) << names[i].substr(0, 50);
      ASSERT_EQ(scan_for(table, names[i]), i);
    }
    EXPECT_EQ(table.procedure_count(), count);
  }
}

// A slot's tag is a hash and may be 0, the value of an empty slot's bytes:
// only a name makes a slot filled. Hashes of 0 are forced, first into an
// empty table, then for many names, probing one run past each other.
TEST(FindProcedure, HashOfZeroIsAHashLikeAnyOther) {
  ProcedureTable table;
  EXPECT_EQ(table.lookup("nothing yet"), NO_PROCEDURE);
  for (ProcedureId i = 0; i < 50; ++i) {
    ASSERT_EQ(table.find_procedure("zero" + std::to_string(i), 0), i);
  }
  for (ProcedureId i = 0; i < 50; ++i) {
    EXPECT_EQ(table.find_procedure("zero" + std::to_string(i), 0), i);
  }
  EXPECT_EQ(table.procedure_count(), 50u);
}

// Names are kept in each shard's memory, which doubles from 1 KiB, moving
// as it grows; a name may just fill it, be longer than all of it, or come
// first.
TEST(FindProcedure, KeepsNamesOfEveryLengthWhole) {
  const size_t lengths[] = {1,     7,     8,     1014,  1015,  1016,
                            1022,  1023,  1024,  4096,  5000,  16384,
                            65535, 65536, 65537, 300000, 3};
  for (const uint64_t mask : {~uint64_t{0}, uint64_t{0}}) {  // 0: one shard
    ProcedureTable together(IndexHasher(3, 4, mask));
    std::vector<std::string> names;
    for (size_t length : lengths) {
      const std::string name(length, static_cast<char>('a' + names.size()));
      ProcedureTable alone(IndexHasher(3, 4, mask));
      EXPECT_EQ(alone.find_procedure(name), 0u) << length;
      EXPECT_EQ(name, alone.name(0)) << length;
      together.find_procedure(name);
      names.push_back(name);
    }
    for (const std::string& name : names) {
      EXPECT_EQ(name, together.name(together.find_procedure(name)));
    }
    EXPECT_EQ(together.procedure_count(), names.size());
  }
}

// finish() lays the calls out by caller, the newest first, repeats kept;
// callers that come and go split into runs that must all land.
TEST(AddCall, LaysCallsOutByCallerNewestFirst) {
  ProcedureTable table;
  const ProcedureId f = table.find_procedure("f");
  const ProcedureId g = table.find_procedure("g");
  const ProcedureId h = table.find_procedure("h");
  table.add_call(f, g);
  table.add_call(f, f);
  table.add_call(h, f);
  table.add_call(f, g);
  table.add_call(h, h);
  table.add_call(h, g);
  table.finish();
  auto calls_of = [&](ProcedureId p) {
    return std::vector<ProcedureId>(table.calls(p).begin(), table.calls(p).end());
  };
  EXPECT_EQ(calls_of(f), (std::vector<ProcedureId>{g, f, g}));
  EXPECT_EQ(calls_of(g), std::vector<ProcedureId>{});
  EXPECT_EQ(calls_of(h), (std::vector<ProcedureId>{g, h, f}));
  EXPECT_EQ(table.call_count(), 6u);
}

// With a pool, finish() puts the callers bottom up for the marking, from a
// file written top down as from one written bottom up, a caller that comes
// back later included: every callee before its callers.
TEST(AddCall, PutsTheCallersBottomUpWhicheverWayTheFileRuns) {
  const size_t n = 200;
  std::vector<std::pair<size_t, size_t>> top_down;
  for (size_t p = 0; p + 1 < n; ++p) {
    top_down.emplace_back(p, p + 1);
    if (p + 2 < n) top_down.emplace_back(p, p + 2);
  }
  top_down.emplace_back(0, n / 2);  // the first caller comes back
  std::vector<std::pair<size_t, size_t>> bottom_up(top_down.rbegin(),
                                                   top_down.rend());
  WorkerPool pool(4);
  for (const auto* calls : {&top_down, &bottom_up}) {
    ProcedureTable table;
    std::vector<ProcedureId> ids;
    for (size_t p = 0; p < n; ++p) ids.push_back(table.find_procedure(std::to_string(p)));
    for (auto [from, to] : *calls) table.add_call(ids[from], ids[to]);
    table.finish(false, &pool, 0);
    const PageArray<ProcedureId> order = table.take_callers_bottom_up();
    ASSERT_EQ(order.size(), n - 1) << (calls == &top_down ? "top down" : "bottom up");
    std::vector<size_t> place(n, n);
    for (size_t i = 0; i < order.size(); ++i) place[order[i]] = i;
    for (auto [from, to] : *calls) {
      if (to + 1 < n) {
        EXPECT_LT(place[ids[to]], place[ids[from]])
            << (calls == &top_down ? "top down: " : "bottom up: ") << from << " -> " << to;
      }
    }
  }
}

}  // namespace
}  // namespace recur
