#include "procedure_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The chain walk that the index stands in for.
ProcedureId walk_chain(const ProcedureTable& table, const std::string& name) {
  for (ProcedureId p = table.chain_head(hash_name(name)); p != NO_PROCEDURE;
       p = table.procedure(p).next) {
    if (name == table.name(p)) return p;
  }
  return NO_PROCEDURE;
}

TEST(FindProcedure, CreatesOnAMissAndFindsTheSameRecordAfter) {
  ProcedureTable table;
  const ProcedureId main_id = table.find_procedure("main");
  const ProcedureId f_id = table.find_procedure("f");
  table.add_call(main_id, f_id);
  table.procedure(main_id).flags = 2;

  EXPECT_EQ(table.find_procedure("main"), main_id);
  EXPECT_EQ(table.procedure_count(), 2u);
  EXPECT_EQ(table.procedure(main_id).flags, 2u);  // left as it was
  EXPECT_EQ(table.procedure(main_id).calls, 0u);
  EXPECT_NE(table.find_procedure("Main"), main_id);  // case matters
  EXPECT_EQ(table.procedure_count(), 3u);
}

TEST(FindProcedure, NewestStandsFirstInItsChain) {
  ProcedureTable table;
  const ProcedureId ac = table.find_procedure("ac");
  const ProcedureId ba = table.find_procedure("ba");
  EXPECT_EQ(table.chain_head(293), ba);
  EXPECT_EQ(table.procedure(ba).next, ac);
  EXPECT_EQ(table.procedure(ac).next, NO_PROCEDURE);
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
  EXPECT_EQ(table.chain_head(0), empty);
}

// Many names, long ones and names crowded into one chain: the index grows
// several times and must keep giving the record that the chain walk gives.
TEST(FindProcedure, IndexAgreesWithTheChainWalk) {
  ProcedureTable table;
  std::vector<std::string> names;
  const std::string long_tail(40, 'q');
  for (int i = 0; i < 30000; ++i) names.push_back("proc_" + std::to_string(i));
  for (int i = 0; i < 3000; ++i) names.push_back(std::to_string(i) + long_tail);  // one chain
  names.push_back(std::string(100000, 'z'));
  for (const std::string& name : names) table.find_procedure(name);
  ASSERT_EQ(table.procedure_count(), names.size());
  for (const std::string& name : names) {
    const ProcedureId id = table.find_procedure(name);
    ASSERT_EQ(id, walk_chain(table, name)) << name.substr(0, 50);
    ASSERT_EQ(name, table.name(id));
  }
  EXPECT_EQ(table.procedure_count(), names.size());
}

// The index doubles in place; a run of slots that wraps past its end must
// come through whole. Names are picked whose slots in the first index (1024
// slots) are among its last few, enough of them to wrap well past slot 0,
// and then the table is filled until the index has doubled twice.
TEST(FindProcedure, IndexGrowsOverARunThatWrapsAround) {
  for (const size_t wrapping : {size_t{24}, size_t{100}, size_t{200}}) {
    std::vector<std::string> names;
    for (int i = 0; names.size() < wrapping; ++i) {
      std::string name = "wrap" + std::to_string(i);
      if ((ProcedureTable::index_hash(name) & 1023) >= 1016) names.push_back(name);
    }
    for (int i = 0; i < 4000; ++i) names.push_back("fill" + std::to_string(i));
    ProcedureTable table;
    for (const std::string& name : names) table.find_procedure(name);
    for (const std::string& name : names) {
      const ProcedureId id = table.find_procedure(name);
      ASSERT_EQ(id, walk_chain(table, name)) << name << " of " << wrapping;
      ASSERT_EQ(name, table.name(id));
    }
    EXPECT_EQ(table.procedure_count(), names.size());
  }
}

// Names are kept in one arena that doubles from one page, moving as it
// grows; a name may just fill it, be longer than all of it, or come first.
TEST(FindProcedure, KeepsNamesOfEveryLengthWhole) {
  const size_t lengths[] = {1,     7,     8,     4084,  4085,  4086,
                            4087,  4088,  4095,  4096,  5000,  16384,
                            65535, 65536, 65537, 300000, 3};
  ProcedureTable together;
  std::vector<std::string> names;
  for (size_t length : lengths) {
    const std::string name(length, static_cast<char>('a' + names.size()));
    ProcedureTable alone;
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

// A slot's tag is a hash and may be 0, the value of an empty slot's bytes:
// only a name makes a slot filled. The hash is handed in, so names whose
// hash is 0 can be forced, first into an empty table and then many of them,
// probing one run past each other.
TEST(FindProcedure, HashOfZeroIsAHashLikeAnyOther) {
  ProcedureTable table;
  table.prefetch_slot(0);
  table.prefetch_name(0);  // on an empty table: nothing to fetch
  table.prefetch_caller(0);
  for (ProcedureId i = 0; i < 50; ++i) {
    table.prefetch_caller(0);
    table.prefetch_name(0);
    ASSERT_EQ(table.find_procedure("zero" + std::to_string(i), 0), i);
  }
  for (ProcedureId i = 0; i < 50; ++i) {
    EXPECT_EQ(table.find_procedure("zero" + std::to_string(i), 0), i);
  }
  EXPECT_EQ(table.procedure_count(), 50u);
}

TEST(AddCall, PutsTheNewestCallFirstAndKeepsRepeats) {
  ProcedureTable table;
  const ProcedureId f = table.find_procedure("f");
  const ProcedureId g = table.find_procedure("g");
  table.add_call(f, g);
  table.add_call(f, f);
  table.add_call(f, g);
  std::vector<ProcedureId> callees;
  for (CallId c = table.procedure(f).calls; c != NO_CALL; c = table.call(c).next) {
    callees.push_back(table.call(c).callee);
  }
  EXPECT_EQ(callees, (std::vector<ProcedureId>{g, f, g}));
  EXPECT_EQ(table.procedure(g).calls, NO_CALL);
}

}  // namespace
}  // namespace recur
