// The first document of a YAML text as a small tree of nodes that remember
// their line, read with yaml-cpp's event parser. Nothing here knows the shape
// of a project file; decoding into records happens in project_file.cc.
//
// Aliases are resolved: an alias node is the anchored node itself, shared.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zembo {

struct yamlNode {
  enum class kind { null, scalar, sequence, mapping };
  kind type = kind::null;
  int line = 0;                        // 1-based
  bool plain = false;                  // a scalar without quotes, block style or explicit tag
  std::string value;                   // the text of a scalar
  std::vector<const yamlNode*> items;  // sequence elements; for a mapping key, value, key, value...
};

// Owns every node of one document.
struct yamlDocument {
  const yamlNode* root = nullptr;  // never null after a successful read
  std::vector<std::unique_ptr<yamlNode>> nodes;
};

// The first document of text. An empty text, or one holding only comments,
// fails with "EOF"; a syntax error fails with "yaml: line %d: <reason>".
base::result<yamlDocument> readYamlDocument(std::string_view text);

}  // namespace zembo
