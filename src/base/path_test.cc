/*
 * Compares the path functions with expected texts, with empty, root and climbing paths among the
 * cases.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace {

TEST(Path, Clean) {
  // In "/a/../../b" the first ".." removes "a" and the second has nothing left to remove at the
  // root.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/../b", "b"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"./deploy/install", "deploy/install"},
      {"//x", "/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::cleanPath(in), out) << in;
}

TEST(Path, DirAndBase) {
  EXPECT_EQ(base::dirName("./deploy/install"), "deploy");
  EXPECT_EQ(base::dirName("install"), ".");
  EXPECT_EQ(base::dirName("/install"), "/");
  EXPECT_EQ(base::baseName("./deploy/install"), "install");
  EXPECT_EQ(base::baseName("deploy/install//"), "install");
  EXPECT_EQ(base::baseName(""), ".");
  // Trimming stops at one character, so slashes alone leave "/".
  EXPECT_EQ(base::baseName("///"), "/");
  EXPECT_EQ(base::joinPath(".", "zembo.yml"), "zembo.yml");
  EXPECT_EQ(base::joinPath("deploy/", ".zembo.local.yml"), "deploy/.zembo.local.yml");
}

TEST(Path, Relative) {
  EXPECT_EQ(base::relativePath("site", "site"), ".");
  EXPECT_EQ(base::relativePath("site", "site/a/x"), "a/x");
  // The base "." adds no step up, so the target comes back as it was.
  EXPECT_EQ(base::relativePath(".", "a/x"), "a/x");
  EXPECT_EQ(base::relativePath("/r", "/r/lib/x"), "lib/x");
  EXPECT_EQ(base::relativePath("a/b", "a/c"), "../c");
  // An absolute base and a relative target share no known starting point.
  EXPECT_FALSE(base::relativePath("/r", "r/x").has_value());
}

}  // namespace
