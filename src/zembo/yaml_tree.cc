// Builds a yamlDocument from yaml-cpp's parser events. yaml-cpp reports
// problems by throwing; they are caught here and turned into error values.
#include "zembo/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <sstream>

namespace zembo {

namespace {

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
    attach(found->second);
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
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(make(yamlNode::kind::mapping, mark), anchor);
  }
  void OnMapEnd() override { open_.pop_back(); }

 private:
  yamlNode* make(yamlNode::kind type, const YAML::Mark& mark) {
    doc_.nodes.push_back(std::make_unique<yamlNode>());
    yamlNode* node = doc_.nodes.back().get();
    node->type = type;
    node->line = mark.line + 1;
    return node;
  }
  void attach(const yamlNode* node) {
    if (open_.empty()) {
      if (doc_.root == nullptr) doc_.root = node;
    } else {
      open_.back()->items.push_back(node);
    }
  }
  void add(yamlNode* node, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
    attach(node);
  }
  void open(yamlNode* node, YAML::anchor_t anchor) {
    add(node, anchor);
    open_.push_back(node);
  }

  yamlDocument& doc_;
  std::vector<yamlNode*> open_;  // collections still receiving items, innermost last
  std::map<YAML::anchor_t, const yamlNode*> anchors_;
};

base::error syntaxError(const YAML::Exception& e) {
  if (e.mark.is_null()) return base::error("yaml: " + e.msg);
  return base::error("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
}

}  // namespace

base::result<yamlDocument> readYamlDocument(std::string_view text) {
  yamlDocument doc;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    treeBuilder builder(doc);
    if (!parser.HandleNextDocument(builder)) return base::error("EOF");
  } catch (const YAML::Exception& e) {
    return syntaxError(e);
  } catch (const std::exception& e) {
    return base::error(std::string("yaml: ") + e.what());
  }
  if (doc.root == nullptr) return base::error("EOF");
  return doc;
}

}  // namespace zembo
