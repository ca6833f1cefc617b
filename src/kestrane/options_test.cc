/*
 * Runs parseFleetOptions on whole argument lists and checks the fields it fills, the words it
 * leaves in rest and the errors it returns. Accepted lists also check the derived answers
 * wantsOutcomes and rollsOut. Refused lists are tables: one asks only that parsing fails, the
 * other compares the exact message.
 */
#include "kestrane/options.h"

#include <gtest/gtest.h>

#include "kestrane/common/test_words.h"

namespace kestrane {
namespace {

TEST(FleetOptions, TakesItsOwnOptionsInAnyOrderUntilTheFirstOtherArgument) {
  auto opts = parseFleetOptions(
      {"--summary", "--jobs", "20", "-v", "--report", "-", "--live", "web", "--progress", "./x"});
  // ASSERT stops the test here on a parse error, before the result is dereferenced below.
  ASSERT_TRUE(opts);
  EXPECT_TRUE(opts->summary && opts->verbose && opts->live);
  EXPECT_FALSE(opts->progress);  // after "web": a zembo word
  EXPECT_EQ(opts->jobs, 20);
  EXPECT_EQ(opts->reportPath, "-");
  EXPECT_EQ(show(opts->rest), "[web][--progress][./x]");
  EXPECT_TRUE(opts->wantsOutcomes());

  // "--dry-run" is not one of kestrane's options, so it ends them at once and the "-v" behind it
  // stays in rest.
  auto plain = parseFleetOptions({"--dry-run", "-v", "web", "./x"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->verbose);
  EXPECT_FALSE(plain->wantsOutcomes());
  EXPECT_EQ(show(plain->rest), "[--dry-run][-v][web][./x]");

  auto workers = parseFleetOptions({"--workers", "w.txt", "--summary", "web", "./x"});
  ASSERT_TRUE(workers);
  EXPECT_EQ(workers->workersPath, "w.txt");
  EXPECT_TRUE(workers->summary);

  // A version request needs no host pattern: the list may end with the options.
  auto late = parseFleetOptions({"--live", "-V"});
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->version);
}

TEST(FleetOptions, RejectsBadJobCountsAndMissingValues) {
  // The cases cover zero, a negative number, trailing text, an empty value, a number too large for
  // int, and an option that ends the list without its value.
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

TEST(FleetOptions, TakesTheRolloutAndOutputOptionsAndRefusesThoseThatClash) {
  // A --max-fail of 0 is accepted here, while the clash table below shows --batch refusing 0.
  auto opts = parseFleetOptions({"--canary", "2", "--batch", "25%", "--max-fail", "0", "--gather",
                                 "--output-dir", "out", "--junit", "j.xml", "web", "./x"});
  ASSERT_TRUE(opts);
  EXPECT_EQ(opts->canary, 2);
  EXPECT_EQ(opts->batch->text(), "25%");
  EXPECT_EQ(opts->maxFail->text(), "0");
  // Of the options given here, --junit is the one that makes wantsOutcomes true.
  EXPECT_TRUE(opts->gather && opts->rollsOut() && opts->wantsOutcomes());
  EXPECT_EQ(opts->outputDir, "out");
  EXPECT_EQ(opts->junitPath, "j.xml");
  EXPECT_EQ(show(opts->rest), "[web][./x]");

  auto plain = parseFleetOptions({"--summary", "web", "./x"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->rollsOut() || plain->gather);

  // Besides pairs that clash, the table holds bad single values, whose messages quote the text as
  // it was given.
  const std::vector<std::pair<words, std::string>> clashes = {
      {{"--gather", "--live", "w", "./x"}, "--gather and --live exclude each other"},
      {{"--workers", "f", "--gather", "w", "./x"}, "--gather cannot be used with --workers"},
      {{"--output-dir", "d", "--workers", "f", "w", "./x"},
       "--output-dir cannot be used with --workers"},
      {{"--canary", "0", "w", "./x"}, "--canary needs a positive integer, not \"0\""},
      {{"--batch", "0", "w", "./x"},
       "--batch needs a positive count or percentage (N or N%), not \"0\""},
      {{"--max-fail", "x", "w", "./x"},
       "--max-fail needs a count or a percentage (N or N%), not \"x\""},
      {{"--junit", "", "w", "./x"}, "--junit needs a non-empty value"},
  };
  for (const auto& [args, message] : clashes) {
    auto got = parseFleetOptions(args);
    // The arguments are printed on failure, since the loop would not otherwise show which case it
    // was.
    ASSERT_FALSE(got) << show(args);
    EXPECT_EQ(got.err().message(), message);
  }
}

}  // namespace
}  // namespace kestrane
