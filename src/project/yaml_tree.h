// The first document of a YAML text as a small tree of nodes that remember
// where they stand, read with yaml-cpp's event parser. Both programs read the
// project file through it: nothing here knows the file's shape, and each
// caller words the failures in its own messages.
//
// Aliases are resolved: an alias node is the anchored node itself, shared.
// A document whose aliases would stand for too much once expanded is refused.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace project {

// How much of a project file either program reads: a larger file is refused
// before it is parsed.
inline constexpr size_t kProjectFileMaxBytes = size_t{1} << 20;

struct yamlNode {
  enum class kind { null, scalar, sequence, mapping };
  kind type = kind::null;
  int line = 0;                        // 1-based
  int column = 0;                      // 1-based
  bool plain = false;                  // a scalar without quotes, block style or explicit tag
  std::string value;                   // the text of a scalar; empty for a null
  std::vector<const yamlNode*> items;  // sequence elements; for a mapping key, value, key, value...
};

// Owns every node of one document.
struct yamlDocument {
  const yamlNode* root = nullptr;  // never null in a document that was read
  std::vector<std::unique_ptr<yamlNode>> nodes;
};

// Why a text gave no document.
struct yamlFailure {
  enum class kind {
    noDocument,  // an empty text, or one holding only comments
    syntax,      // the parser's own words in `reason`
    tooLarge,    // the aliases would stand for too much
  };
  kind type = kind::syntax;
  int line = 0, column = 0;  // 1-based, where the parser stopped; 0 when it did not say
  std::string reason;
};

// The first document of a text, or why there is none.
struct yamlRead {
  std::optional<yamlDocument> document;
  yamlFailure failure;  // when there is no document
};

yamlRead readYamlDocument(std::string_view text);

}  // namespace project
