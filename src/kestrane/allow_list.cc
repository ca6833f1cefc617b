// Reading the allow list from zembo.yml; yaml-cpp and its exceptions stay here.
#include "kestrane/allow_list.h"

#include <yaml-cpp/yaml.h>
#include <cstring>

#include "base/path.h"
#include "base/small_file.h"
#include "kestrane/upper_case.h"

namespace kestrane {

namespace {

constexpr size_t kProjectFileMaxBytes = 1 << 20;

// A file that is not there is a result, not an error, so the caller can treat it as an empty allow
// list.
struct fileText {
  bool missing = false;
  std::string text;
};

// Tests the outcomes in order: text, then missing, then a problem in words; errno is used only
// when none of these is set.
base::result<fileText> readWholeFile(const std::string& path) {
  base::smallFileRead read = base::readSmallFile(path, kProjectFileMaxBytes);
  if (read.text) return fileText{.text = std::move(*read.text)};
  if (read.missing) return fileText{.missing = true};
  if (!read.problem.empty()) return base::error("failed to read " + path + ": " + read.problem);
  return base::error("read " + path + ": " + std::strerror(read.sysError));
}

// A list of texts under `key` of a mapping; absent or null is empty.
std::vector<std::string> textList(const YAML::Node& parent, const char* key) {
  std::vector<std::string> out;
  YAML::Node list = parent[key];
  if (!list || list.IsNull()) return out;
  // Thrown as a yaml-cpp exception with the node's mark, so that loadAllowPatterns reports a wrong
  // shape the same way as a syntax error, with its position.
  if (!list.IsSequence()) throw YAML::Exception(list.Mark(), std::string(key) + " is not a list");
  for (const auto& item : list) {
    if (!item.IsNull() && !item.IsScalar()) {
      throw YAML::Exception(item.Mark(), std::string(key) + " entry is not a text");
    }
    // A null entry is kept as an empty text, since as<std::string>() would not give one for it.
    out.push_back(item.IsNull() ? "" : item.as<std::string>());
  }
  return out;
}

struct envSection {
  std::vector<std::string> allow, required;
};

// An empty file, or one without env, gives two empty lists. A file or env of another kind than a
// mapping throws, so the call must stay inside the try block of loadAllowPatterns.
envSection parseEnvSection(const std::string& text) {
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
  // Without a script there is no directory to look in, so the list stays empty and no file is
  // read.
  if (scriptPath.empty()) return allowList{};
  const std::string path = base::joinPath(base::dirName(scriptPath), "zembo.yml");
  auto file = readWholeFile(path);
  if (!file) return file.err();
  // The path is left empty here, which is how allowListSummary knows that no file was found.
  if (file->missing) return allowList{};

  envSection env;
  try {
    env = parseEnvSection(file->text);
  } catch (const YAML::Exception& e) {
    return base::error("parse " + path + ": " + e.what());
  }
  allowList list{.path = path};
  // The allow entries and then the required ones go into a single pattern list, so a required name
  // needs no second entry under allow. A bare "*" under allow ends the load with an error, while a
  // prefix such as "FOO_*" passes.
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
  // The path decides, not the patterns: a file that lists nothing still gives the "Loaded" line,
  // with no names after the colon. With neither file nor script the text is empty and the caller
  // prints nothing.
  if (!list.path.empty()) {
    std::string line = "Loaded allowlist from " + list.path + ":";
    line += ' ';
    for (size_t i = 0; i < list.allowPatterns.size(); ++i) {
      if (i > 0) line += ' ';
      line += list.allowPatterns[i];
    }
    return line;
  }
  if (scriptPath.empty()) return "";
  return "No zembo.yml beside " + scriptPath + "; hostvars will not be passed";
}

}  // namespace kestrane
