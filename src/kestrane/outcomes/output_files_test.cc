/*
 * Holds safeFileName to exact results, then to distinct names within the length limit, and passes
 * its results through isSafeFileName so that the maker and the checker stay in agreement. The last
 * test gives the checker names directly, both ones to refuse and ones to take.
 */
#include "kestrane/outcomes/output_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrane {
namespace {

TEST(OutputFiles, SafeFileNamesKeepAnAllowListAndEscapeEverythingElse) {
  struct testCase {
    std::string name, want;
  };
  const std::vector<testCase> cases = {
      {"web1", "web1"},
      {"deploy@10.0.0.1", "deploy@10.0.0.1"},
      {"a-b_c.d:e+f,g=h", "a-b_c.d:e+f,g=h"},
      {"a/b", "a%2Fb"},
      {"../x", "%2E.%2Fx"},
      {"-rf", "%2Drf"},
      {".hidden", "%2Ehidden"},
      {"x.", "x."},
      {std::string("n\nl\x01\x7f", 5), "n%0Al%01%7F"},
      {"50%", "50%25"},
      {"a b*?[c]$'\"`\\~!;&|<>()", "a%20b%2A%3F%5Bc%5D%24%27%22%60%5C%7E%21%3B%26%7C%3C%3E%28%29"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeFileName(c.name), c.want) << c.name;
    EXPECT_TRUE(isSafeFileName(safeFileName(c.name))) << c.name;
  }
}

TEST(OutputFiles, TwoNamesNeverShareAFileAndLongNamesStayWithinAFileName) {
  std::set<std::string> names;
  // The two differ only in their last byte, far behind the cut, so only the hash can tell them
  // apart.
  const std::string longA(300, 'a'), longB = std::string(299, 'a') + "b";
  const std::string longSlashes(200, '/');
  for (const std::string& t :
       {std::string("a/b"), std::string("a%2Fb"), std::string("a%252Fb"), std::string("a_b"),
        std::string(".a"), std::string("%2Ea"), longA, longB, longSlashes, longSlashes + "x"}) {
    std::string safe = safeFileName(t);
    EXPECT_LE(safe.size(), kMaxFileNameBytes) << t;
    EXPECT_TRUE(isSafeFileName(safe)) << t;
    names.insert(safe);
  }
  // Ten different names went in; a smaller set would mean that two of them share a file.
  EXPECT_EQ(names.size(), 10u);
  // A long form keeps its head whole: no escape is split before the hash.
  std::string cut = safeFileName(longSlashes);
  EXPECT_EQ(cut.substr(0, 3), "%2F");
  // The two percent signs and 16 hash digits make 18. Each escape takes three bytes, so a whole
  // head has a length divisible by three.
  EXPECT_EQ(cut.size() - cut.find("%%"), 18u);
  EXPECT_EQ(cut.find("%%") % 3, 0u);
}

TEST(OutputFiles, TheWritersTakeOnlySafeNames) {
  for (const char* name : {"", ".", "..", "-x", "a/b", "a b", "a\nb", "../etc/passwd"}) {
    EXPECT_FALSE(isSafeFileName(name)) << name;
  }
  EXPECT_FALSE(isSafeFileName(std::string(kMaxFileNameBytes + 1, 'a')));
  // A leading "%2E" passes where a leading "." does not.
  for (const char* name : {"web1", "odd%2Fname", "%2Ex", "a.b"}) {
    EXPECT_TRUE(isSafeFileName(name)) << name;
  }
}

}  // namespace
}  // namespace kestrane
