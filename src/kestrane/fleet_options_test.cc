/*
 * Feeds word lists to parseFleetOptions to pin down where kestrane's own options end and which
 * values are refused.
 */
#include "kestrane/fleet_options.h"

#include <gtest/gtest.h>

#include "kestrane/test_words.h"

namespace kestrane {
namespace {

TEST(FleetOptions, TakesItsOwnOptionsInAnyOrderUntilTheFirstOtherArgument) {
  auto opts = parseFleetOptions(
      {"--summary", "--jobs", "20", "-v", "--report", "-", "--live", "web", "--progress", "./x"});
  ASSERT_TRUE(opts);
  EXPECT_TRUE(opts->summary && opts->verbose && opts->live);
  EXPECT_FALSE(opts->progress);  // after "web": a zembo word
  EXPECT_EQ(opts->jobs, 20);
  EXPECT_EQ(opts->reportPath, "-");
  EXPECT_EQ(show(opts->rest), "[web][--progress][./x]");
  EXPECT_TRUE(opts->wantsOutcomes());

  // "--dry-run" is not one of kestrane's options and so ends them: the "-v" behind it stays in
  // `rest` and `verbose` stays false.
  auto plain = parseFleetOptions({"--dry-run", "-v", "web", "./x"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->verbose);
  EXPECT_FALSE(plain->wantsOutcomes());
  EXPECT_EQ(show(plain->rest), "[--dry-run][-v][web][./x]");

  auto workers = parseFleetOptions({"--workers", "w.txt", "--summary", "web", "./x"});
  ASSERT_TRUE(workers);
  EXPECT_EQ(workers->workersPath, "w.txt");
  EXPECT_TRUE(workers->summary);

  // Options alone are accepted; the parser does not ask for a target or a command.
  auto late = parseFleetOptions({"--live", "-V"});
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->version);
}

TEST(FleetOptions, RejectsBadJobCountsAndMissingValues) {
  // A count must be a number to its last character, so "2x" fails, and "99999999999" does not fit
  // a 32-bit int. An empty path is refused just like a missing one.
  const std::vector<words> bad = {
      {"--jobs", "0", "web", "./x"},
      {"--jobs", "-3", "web", "./x"},
      {"--jobs", "2x", "web"},
      {"--jobs", "", "web"},
      {"--jobs", "99999999999", "w"},
      {"--jobs"},
      {"--report"},
      {"--retry", "", "web"},
      {"--workers"},
      {"--workers", "", "web"},
  };
  for (const auto& args : bad) EXPECT_FALSE(parseFleetOptions(args)) << show(args);
}

}  // namespace
}  // namespace kestrane
