// Reading the allow list from zembo.yml, through the project file's YAML
// tree (project/yaml_tree.h), with the parser's own wording of a problem.
#include "kestrane/inventory/allow_list.h"

#include <string_view>

#include "base/join.h"
#include "base/path.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "kestrane/inventory/upper_case.h"
#include "project/yaml_tree.h"

namespace kestrane {

namespace {

using project::yamlNode;

// Keeps an absent file apart from an empty one: loadAllowPatterns sets a path for the second only.
struct fileText {
  bool missing = false;
  std::string text;
};

// The outcomes are tested in turn: text, absence, a problem in words such as "not a regular file",
// and last a system error, for which only the error number is left to report.
base::result<fileText> readProjectText(const std::string& path) {
  base::smallFileRead read = base::readSmallFile(path, project::kProjectFileMaxBytes);
  if (read.text) return fileText{.text = std::move(*read.text)};
  if (read.missing) return fileText{.missing = true};
  if (!read.problem.empty()) return base::error("read " + path + ": " + read.problem);
  return base::errnoError("read " + path, read.sysError);
}

// A problem at a place in the file, worded as yaml-cpp words its exceptions.
std::string parserMessage(int line, int column, const std::string& reason) {
  if (line == 0) return reason;
  return "yaml-cpp: error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": " + reason;
}

base::error shapeError(const yamlNode& node, const std::string& reason) {
  return base::error(parserMessage(node.line, node.column, reason));
}

base::error readFailure(const project::yamlFailure& failure) {
  if (failure.type == project::yamlFailure::kind::tooLarge) {
    return base::error("too large after expanding aliases");
  }
  return base::error(parserMessage(failure.line, failure.column, failure.reason));
}

// The value under the first key of a mapping that is the text `key`.
const yamlNode* member(const yamlNode& mapping, std::string_view key) {
  // items holds keys and values in turn, the key at i and its value at i + 1. Four items give i =
  // 0 and 2; the bound keeps i + 1 inside the list.
  for (size_t i = 0; i + 1 < mapping.items.size(); i += 2) {
    const yamlNode& name = *mapping.items[i];
    if (name.type == yamlNode::kind::scalar && name.value == key) return mapping.items[i + 1];
  }
  return nullptr;
}

// Covers both a key that is not there and a key with nothing after it, such as "env:". Callers ask
// this before they follow the pointer from member, which may be nullptr.
bool isAbsent(const yamlNode* node) {
  return node == nullptr || node->type == yamlNode::kind::null;
}

// A list of texts under `key` of a mapping; absent or null is empty, and so
// is the text of a null entry.
base::result<std::vector<std::string>> textList(const yamlNode& parent, const std::string& key) {
  std::vector<std::string> out;
  const yamlNode* list = member(parent, key);
  if (isAbsent(list)) return out;
  if (list->type != yamlNode::kind::sequence) return shapeError(*list, key + " is not a list");
  for (const yamlNode* item : list->items) {
    // A scalar counts by its text whatever it looks like, so 1 and true are kept as "1" and
    // "true". A nested list or mapping fails the whole read.
    if (item->type != yamlNode::kind::null && item->type != yamlNode::kind::scalar) {
      return shapeError(*item, key + " entry is not a text");
    }
    out.push_back(item->value);
  }
  return out;
}

struct envSection {
  std::vector<std::string> allow, required;
};

base::result<envSection> parseEnvSection(std::string_view text) {
  project::yamlRead read = project::readYamlDocument(text);
  if (!read.document) {
    // An empty file holds no document, which counts as no env section and not as bad YAML.
    if (read.failure.type == project::yamlFailure::kind::noDocument) return envSection{};
    return readFailure(read.failure);
  }
  const yamlNode* root = read.document->root;
  if (isAbsent(root)) return envSection{};
  if (root->type != yamlNode::kind::mapping) return shapeError(*root, "the file is not a mapping");
  const yamlNode* section = member(*root, "env");
  if (isAbsent(section)) return envSection{};
  if (section->type != yamlNode::kind::mapping) return shapeError(*section, "env is not a mapping");
  // allow is read before required, so when both are malformed the error names allow, whatever
  // their order in the file.
  auto allow = textList(*section, "allow");
  if (!allow) return allow.err();
  auto required = textList(*section, "required");
  if (!required) return required.err();
  return envSection{.allow = std::move(*allow), .required = std::move(*required)};
}

}  // namespace

base::result<allowList> loadAllowPatterns(const std::string& scriptPath) {
  if (scriptPath.empty()) return allowList{};
  const std::string path = base::joinPath(base::dirName(scriptPath), "zembo.yml");
  auto file = readProjectText(path);
  if (!file) return file.err();
  // The path stays empty here, and allowListSummary takes that as the sign that no file was found.
  if (file->missing) return allowList{};

  auto env = parseEnvSection(file->text);
  if (!env) return env.err().wrap("parse " + path + ": ");
  allowList list{.path = path};
  for (const auto& entry : env->allow) {
    // Compared with the whole entry, so "FOO_*" goes on. One bare "*" gives an error for the whole
    // file, not a shorter list.
    if (entry == "*") {
      return base::error(path + ": env.allow may not contain bare '*' (use a prefix like 'FOO_*')");
    }
    list.allowPatterns.push_back(upperCase(entry));
  }
  for (const auto& entry : env->required) list.allowPatterns.push_back(upperCase(entry));
  return list;
}

std::string allowListSummary(const allowList& list, const std::string& scriptPath) {
  // The path decides, not the patterns: a file that allows nothing is still reported as loaded.
  if (!list.path.empty()) {
    return "Loaded allowlist from " + list.path + ": " + base::joinWords(list.allowPatterns);
  }
  if (scriptPath.empty()) return "";
  return "No zembo.yml beside " + scriptPath + "; hostvars will not be passed";
}

}  // namespace kestrane
