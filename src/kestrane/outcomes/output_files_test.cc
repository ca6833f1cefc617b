#include "kestrane/outcomes/output_files.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrane {
namespace {

TEST(OutputFiles, SafeFileNamesEscapeSlashesControlBytesAndTheEscapeItself) {
  EXPECT_EQ(safeFileName("web1"), "web1");
  EXPECT_EQ(safeFileName("deploy@10.0.0.1"), "deploy@10.0.0.1");
  EXPECT_EQ(safeFileName("a/b"), "a%2Fb");
  EXPECT_EQ(safeFileName("../x"), "..%2Fx");
  EXPECT_EQ(safeFileName(std::string("n\nl\x01\x7f", 5)), "n%0Al%01%7F");
  EXPECT_EQ(safeFileName("50%"), "50%25");
  // Two targets never share a file.
  std::set<std::string> names;
  for (const char* t : {"a/b", "a%2Fb", "a%252Fb", "a_b"}) names.insert(safeFileName(t));
  EXPECT_EQ(names.size(), 4u);
}

}  // namespace
}  // namespace kestrane
