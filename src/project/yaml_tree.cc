// Builds a yamlDocument from yaml-cpp's parser events. yaml-cpp reports
// problems by throwing; they are caught here and turned into failure values.
#include "project/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>

namespace project {

namespace {

// What a document may grow to once every alias stands for a copy of its
// node: a few kilobytes of aliases can otherwise stand for gigabytes.
constexpr uint64_t kMaxExpandedNodes = 1000000;
constexpr uint64_t kMaxExpandedTextBytes = 16 << 20;

struct tooLargeExpanded {};

// The size of a node with its aliases expanded, in nodes and bytes of text;
// both stop growing just beyond the limits.
struct expandedSize {
  uint64_t nodes = 0, textBytes = 0;

  void add(const expandedSize& other) {
    nodes = std::min(nodes + other.nodes, kMaxExpandedNodes + 1);
    textBytes = std::min(textBytes + other.textBytes, kMaxExpandedTextBytes + 1);
  }
  bool tooLarge() const { return nodes > kMaxExpandedNodes || textBytes > kMaxExpandedTextBytes; }
};

class treeBuilder : public YAML::EventHandler {
 public:
  explicit treeBuilder(yamlDocument& doc) : doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(make(yamlNode::kind::null, mark), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw YAML::ParserException(mark, "unknown anchor");
    // An alias inside its own anchored collection would expand without end.
    auto size = anchorSizes_.find(anchor);
    if (size == anchorSizes_.end()) throw tooLargeExpanded{};
    attach(found->second, size->second);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    yamlNode* node = make(yamlNode::kind::scalar, mark);
    node->plain = tag == "?";
    node->value = value;
    add(node, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(make(yamlNode::kind::sequence, mark), anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(make(yamlNode::kind::mapping, mark), anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  yamlNode* make(yamlNode::kind type, const YAML::Mark& mark) {
    doc_.nodes.push_back(std::make_unique<yamlNode>());
    yamlNode* node = doc_.nodes.back().get();
    node->type = type;
    node->line = mark.line + 1;
    node->column = mark.column + 1;
    return node;
  }
  void attach(const yamlNode* node, const expandedSize& size) {
    if (open_.empty()) {
      if (doc_.root == nullptr) doc_.root = node;
      return;
    }
    open_.back().node->items.push_back(node);
    open_.back().size.add(size);
    // Every open collection is part of the document: none may outgrow it.
    if (open_.back().size.tooLarge()) throw tooLargeExpanded{};
  }
  void add(yamlNode* node, YAML::anchor_t anchor) {
    expandedSize size{1, node->value.size()};
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = node;
      anchorSizes_[anchor] = size;
    }
    attach(node, size);
  }
  void open(yamlNode* node, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = node;
      anchorSizes_.erase(anchor);  // known once the collection is complete
    }
    open_.push_back({node, anchor, {1, 0}});
  }
  void close() {
    openCollection done = open_.back();
    open_.pop_back();
    if (done.anchor != YAML::NullAnchor) anchorSizes_[done.anchor] = done.size;
    attach(done.node, done.size);
  }

  struct openCollection {
    yamlNode* node;
    YAML::anchor_t anchor;
    expandedSize size;  // the collection itself and what it holds so far
  };

  yamlDocument& doc_;
  std::vector<openCollection> open_;  // collections still receiving items, innermost last
  std::map<YAML::anchor_t, const yamlNode*> anchors_;
  std::map<YAML::anchor_t, expandedSize> anchorSizes_;  // of complete anchored nodes
};

yamlFailure syntaxFailure(const YAML::Exception& e) {
  yamlFailure failure{.reason = e.msg};
  if (!e.mark.is_null()) {
    failure.line = e.mark.line + 1;
    failure.column = e.mark.column + 1;
  }
  return failure;
}

yamlRead failed(yamlFailure failure) { return {.failure = std::move(failure)}; }

}  // namespace

yamlRead readYamlDocument(std::string_view text) {
  yamlDocument doc;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    treeBuilder builder(doc);
    if (!parser.HandleNextDocument(builder)) {
      return failed({.type = yamlFailure::kind::noDocument});
    }
  } catch (const tooLargeExpanded&) {
    return failed({.type = yamlFailure::kind::tooLarge});
  } catch (const YAML::Exception& e) {
    return failed(syntaxFailure(e));
  } catch (const std::exception& e) {
    return failed({.reason = e.what()});
  }
  if (doc.root == nullptr) return failed({.type = yamlFailure::kind::noDocument});
  return {.document = std::move(doc)};
}

}  // namespace project
