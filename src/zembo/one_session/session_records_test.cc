#include "zembo/one_session/session_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct split {
  std::string data;
  std::vector<std::string> records;
};

// Feeds `input` cut at every `step` bytes.
split splitInChunks(const std::string& input, size_t step) {
  split out;
  zembo::sessionRecords records(
      "zembo-ab12", [&](std::string_view d) { out.data.append(d); },
      [&](std::string_view r) { out.records.emplace_back(r); });
  for (size_t at = 0; at < input.size(); at += step) records.feed(input.substr(at, step));
  records.finish();
  return out;
}

TEST(SessionRecords, TakesOutRecordsAndPassesEverythingElseWhateverTheChunks) {
  const std::string mark(1, zembo::kRecordMark);
  struct {
    std::string in;
    std::string data;
    std::vector<std::string> records;
  } cases[] = {
      {"plain\nlines\n", "plain\nlines\n", {}},
      {mark + "zembo-ab12 s 42 /tmp/zembo-x\nerr\n", "err\n", {"s 42 /tmp/zembo-x"}},
      // A record after output that did not end its line.
      {"no newline" + mark + "zembo-ab12 e 3\n", "no newline", {"e 3"}},
      {mark + "zembo-ab12 r\n" + mark + "zembo-ab12 e 0\n", "", {"r", "e 0"}},
      // Another token, a bare mark, a mark at the very end: all data.
      {mark + "zembo-ab13 e 0\n", mark + "zembo-ab13 e 0\n", {}},
      {"a" + mark + "b\n", "a" + mark + "b\n", {}},
      {"tail" + mark + "zembo-a", "tail" + mark + "zembo-a", {}},
      {mark + mark + "zembo-ab12 r\n", mark, {"r"}},
      // A record that never ends its line is data.
      {mark + "zembo-ab12 s 1", mark + "zembo-ab12 s 1", {}},
  };
  for (const auto& c : cases) {
    for (size_t step : {1u, 2u, 3u, 7u, 4096u}) {
      split got = splitInChunks(c.in, step);
      EXPECT_EQ(got.data, c.data) << "step " << step;
      EXPECT_EQ(got.records, c.records) << "step " << step;
    }
  }
}

TEST(SessionRecords, AnOverlongRecordIsData) {
  const std::string in = std::string(1, zembo::kRecordMark) + "zembo-ab12 " +
                         std::string(zembo::kRecordMaxBytes, 'x') + "\n";
  split got = splitInChunks(in, 1000);
  EXPECT_EQ(got.data, in);
  EXPECT_TRUE(got.records.empty());
}

}  // namespace
