/*
 * Checks the folding through tables of inputs and exact results, first on foldHostNames alone and
 * then through gatheredLabel, which puts the folded targets in parentheses behind the folded
 * names. The numbers in a bracket come out sorted, whatever order the names had.
 */
#include "kestrane/outcomes/host_fold.h"

#include <gtest/gtest.h>

#include "kestrane/outcomes/gathered_output.h"

namespace kestrane {
namespace {

TEST(HostFold, FoldsNamesThatDifferInTheirLastNumber) {
  struct row {
    std::vector<std::string> names;
    std::string folded;
  };
  // In the row with root@r2 the text before the number differs, so that name stays apart and
  // r[1,3] shows the gap.
  const std::vector<row> rows = {
      {{"web01", "web02", "web03", "web04", "web05", "web07", "db1"}, "web[01-05,07],db1"},
      {{"127.0.0.2", "127.0.0.3", "127.0.0.4"}, "127.0.0.[2-4]"},
      {{"web9", "web10", "web11"}, "web[9-11]"},
      // web10 has the width of web08 and web09 and joins them; web1 does not.
      {{"web08", "web09", "web10", "web1"}, "web[08-10],web1"},
      {{"web3", "web1", "web2"}, "web[1-3]"},
      {{"a1.example.com", "a2.example.com", "b1.example.com"}, "a[1-2].example.com,b1.example.com"},
      {{"db", "cache"}, "db,cache"},
      {{"x1"}, "x1"},
      {{"r1", "root@r2", "r3"}, "r[1,3],root@r2"},
      {{"n000001234567890123456789", "n2"}, "n000001234567890123456789,n2"},
      {{}, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(foldHostNames(r.names), r.folded) << r.folded;
}

TEST(GatheredLabel, NamesFoldedWithTheTargetsThatDifferBeside) {
  struct row {
    std::vector<gatheredHost> hosts;
    std::string label;
  };
  // Only targets that differ from their name are shown: db1 is its own target and stays out of the
  // parentheses.
  const std::vector<row> rows = {
      {{{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", "127.0.0.3"}}, "127.0.0.[2-3]"},
      {{{"web1", "10.0.0.5"}, {"web2", "10.0.0.6"}}, "web[1-2] (10.0.0.[5-6])"},
      {{{"web1", "deploy@10.0.0.5"}, {"db1", "db1"}}, "web1,db1 (deploy@10.0.0.5)"},
      {{{"db1", "db1"}}, "db1"},
  };
  for (const auto& r : rows) EXPECT_EQ(gatheredLabel(r.hosts), r.label) << r.label;
}

}  // namespace
}  // namespace kestrane
