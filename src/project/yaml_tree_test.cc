/*
 * Checks readYamlDocument from both sides: a text that yields no document must say why and where,
 * and a good text must yield a tree whose nodes keep their places. A mapping's items are expected
 * as one flat list of key, value, key, value, so two pairs make four items and the values sit at
 * the odd indexes.
 */
#include "project/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace project {
namespace {

using failureKind = yamlFailure::kind;

TEST(ReadYamlDocument, SaysWhyThereIsNoDocumentAndWhereTheParserStopped) {
  struct testCase {
    std::string text;
    failureKind want;
    int line, column;
    std::string reason;
  };
  const std::vector<testCase> cases = {
      {"", failureKind::noDocument, 0, 0, ""},
      {"# only a comment\n", failureKind::noDocument, 0, 0, ""},
      {"a: 1\nb: [x\n", failureKind::syntax, 3, 1, "end of sequence flow not found"},
      {"x: *nope\n", failureKind::syntax, 1, 4, "the referenced anchor is not defined"},
      {"a: &a [*a]\n", failureKind::tooLarge, 0, 0, ""},
  };
  for (const auto& c : cases) {
    yamlRead read = readYamlDocument(c.text);
    ASSERT_FALSE(read.document) << c.text;
    EXPECT_EQ(read.failure.type, c.want) << c.text;
    EXPECT_EQ(read.failure.line, c.line) << c.text;
    EXPECT_EQ(read.failure.column, c.column) << c.text;
    EXPECT_EQ(read.failure.reason, c.reason) << c.text;
  }
}

// The callers word their problems with a node's place: the place the parser
// gave for it, an alias standing at that of its anchor.
TEST(ReadYamlDocument, NodesKnowTheirLineAndColumnAndAliasesAreTheAnchoredNode) {
  yamlRead read = readYamlDocument("top:\n  list: [a, 'b']\n  copy: &c {k: ~}\nagain: *c\n");
  ASSERT_TRUE(read.document);
  const yamlNode& root = *read.document->root;
  ASSERT_EQ(root.type, yamlNode::kind::mapping);
  ASSERT_EQ(root.items.size(), 4u);
  const yamlNode& top = *root.items[1];
  ASSERT_EQ(top.items.size(), 4u);
  const yamlNode& list = *top.items[1];
  EXPECT_EQ(list.type, yamlNode::kind::sequence);
  EXPECT_EQ(list.line, 2);
  // Two spaces and "list: " fill columns 1 to 8, so the bracket is at 9.
  EXPECT_EQ(list.column, 9);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_TRUE(list.items[0]->plain);
  EXPECT_FALSE(list.items[1]->plain);
  EXPECT_EQ(list.items[1]->value, "b");
  EXPECT_EQ(list.items[1]->column, 13);
  // Compares the pointers, not the contents: the alias shares the anchored node.
  EXPECT_EQ(root.items[3], top.items[3]);
  EXPECT_EQ(root.items[3]->items[1]->type, yamlNode::kind::null);
}

}  // namespace
}  // namespace project
