// Reading the allow list from zembo.yml; yaml-cpp and its exceptions stay here.
#include "kestrane/inventory/allow_list.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

#include "base/join.h"
#include "base/path.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "kestrane/inventory/upper_case.h"

namespace kestrane {

namespace {

constexpr size_t kProjectFileMaxBytes = 1 << 20;

struct fileText {
  bool missing = false;
  std::string text;
};

base::result<fileText> readWholeFile(const std::string& path) {
  base::smallFileRead read = base::readSmallFile(path, kProjectFileMaxBytes);
  if (read.text) return fileText{.text = std::move(*read.text)};
  if (read.missing) return fileText{.missing = true};
  if (!read.problem.empty()) return base::error("read " + path + ": " + read.problem);
  return base::error("read " + path + ": " + base::errnoText(read.sysError));
}

// What zembo.yml may grow to once every alias stands for a copy of its node,
// the bound zembo holds the same file to.
constexpr uint64_t kMaxExpandedNodes = 1000000;
constexpr uint64_t kMaxExpandedTextBytes = 16 << 20;

struct tooLargeExpanded {};

// Measures a document from the parser's events, aliases expanded, and throws
// tooLargeExpanded as soon as a bound is passed.
class expansionMeter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor, 0); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    leaf(anchor, value.size());
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = sizes_.find(anchor);
    // An alias inside its own anchored collection would expand without end.
    if (it == sizes_.end()) throw tooLargeExpanded{};
    add(it->second);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back({anchor, {1, 0}});
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({anchor, {1, 0}});
  }
  void OnMapEnd() override { close(); }

 private:
  struct size {
    uint64_t nodes, textBytes;
  };
  struct collection {
    YAML::anchor_t anchor;
    size inside;
  };

  void leaf(YAML::anchor_t anchor, uint64_t textBytes) {
    if (anchor != YAML::NullAnchor) sizes_[anchor] = {1, textBytes};
    add({1, textBytes});
  }
  void close() {
    collection done = open_.back();
    open_.pop_back();
    if (done.anchor != YAML::NullAnchor) sizes_[done.anchor] = done.inside;
    add(done.inside);
  }
  void add(const size& s) {
    size& into = open_.empty() ? total_ : open_.back().inside;
    into.nodes = std::min(into.nodes + s.nodes, kMaxExpandedNodes + 1);
    into.textBytes = std::min(into.textBytes + s.textBytes, kMaxExpandedTextBytes + 1);
    if (into.nodes > kMaxExpandedNodes || into.textBytes > kMaxExpandedTextBytes) {
      throw tooLargeExpanded{};
    }
  }

  std::vector<collection> open_;
  std::map<YAML::anchor_t, size> sizes_;
  size total_{0, 0};
};

// A list of texts under `key` of a mapping; absent or null is empty.
std::vector<std::string> textList(const YAML::Node& parent, const char* key) {
  std::vector<std::string> out;
  YAML::Node list = parent[key];
  if (!list || list.IsNull()) return out;
  if (!list.IsSequence()) throw YAML::Exception(list.Mark(), std::string(key) + " is not a list");
  for (const auto& item : list) {
    if (!item.IsNull() && !item.IsScalar()) {
      throw YAML::Exception(item.Mark(), std::string(key) + " entry is not a text");
    }
    out.push_back(item.IsNull() ? "" : item.as<std::string>());
  }
  return out;
}

struct envSection {
  std::vector<std::string> allow, required;
};

envSection parseEnvSection(const std::string& text) {
  {
    std::istringstream in(text);
    YAML::Parser parser(in);
    expansionMeter meter;
    parser.HandleNextDocument(meter);
  }
  YAML::Node root = YAML::Load(text);
  envSection env;
  if (!root || root.IsNull()) return env;
  if (!root.IsMap()) throw YAML::Exception(root.Mark(), "the file is not a mapping");
  YAML::Node section = root["env"];
  if (!section || section.IsNull()) return env;
  if (!section.IsMap()) throw YAML::Exception(section.Mark(), "env is not a mapping");
  env.allow = textList(section, "allow");
  env.required = textList(section, "required");
  return env;
}

}  // namespace

base::result<allowList> loadAllowPatterns(const std::string& scriptPath) {
  if (scriptPath.empty()) return allowList{};
  const std::string path = base::joinPath(base::dirName(scriptPath), "zembo.yml");
  auto file = readWholeFile(path);
  if (!file) return file.err();
  if (file->missing) return allowList{};

  envSection env;
  try {
    env = parseEnvSection(file->text);
  } catch (const tooLargeExpanded&) {
    return base::error("parse " + path + ": too large after expanding aliases");
  } catch (const YAML::Exception& e) {
    return base::error("parse " + path + ": " + e.what());
  }
  allowList list{.path = path};
  for (const auto& entry : env.allow) {
    if (entry == "*") {
      return base::error(path + ": env.allow may not contain bare '*' (use a prefix like 'FOO_*')");
    }
    list.allowPatterns.push_back(upperCase(entry));
  }
  for (const auto& entry : env.required) list.allowPatterns.push_back(upperCase(entry));
  return list;
}

std::string allowListSummary(const allowList& list, const std::string& scriptPath) {
  if (!list.path.empty()) {
    return "Loaded allowlist from " + list.path + ": " + base::joinWords(list.allowPatterns);
  }
  if (scriptPath.empty()) return "";
  return "No zembo.yml beside " + scriptPath + "; hostvars will not be passed";
}

}  // namespace kestrane
