// The Ansible programs behind inventory access and the decoding of their
// output; nlohmann-json and its exceptions stay in this file.
#include "kestrane/inventory/inventory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/shell_quote.h"

namespace kestrane {

namespace {

using nlohmann::json;

constexpr std::string_view kNoInventory = "No inventory was parsed";

// Deeper documents are refused before they are parsed: the conversion below
// recurses once per level.
constexpr size_t kMaxNestingLevels = 1000;

struct nestingTooDeep {};

// One pass over the text, brackets inside strings passed over: a container
// that starts with kMaxNestingLevels others around it is one too many. (A
// depth check in the parser's callback would make the parse quadratic.)
void checkNesting(const std::string& text) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '{':
      case '[':
        if (depth >= kMaxNestingLevels) throw nestingTooDeep{};
        ++depth;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
}

json parseBounded(const std::string& text) {
  checkNesting(text);
  return json::parse(text);
}

// Thrown while converting a document of the wrong shape; caught below.
struct shapeError {
  std::string message;
};

jsonValue convert(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return {j.get<bool>()};
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return {j.get<double>()};
    case json::value_t::string:
      return {j.get<std::string>()};
    case json::value_t::array: {
      jsonArray array;
      for (const auto& item : j) array.push_back(convert(item));
      return {std::move(array)};
    }
    case json::value_t::object: {
      // The document's members come in key order: each goes at the end.
      jsonObject object;
      for (const auto& [key, member] : j.items())
        object.emplace_hint(object.end(), key, convert(member));
      return {std::move(object)};
    }
    default:
      return {};
  }
}

// An object member that may be absent or null, or must be an object.
const json* objectMember(const json& parent, const char* key) {
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw shapeError{std::string(key) + " is not an object"};
  return &*it;
}

ansibleInventory inventoryFrom(const json& doc) {
  ansibleInventory inv;
  if (doc.is_null()) return inv;
  if (!doc.is_object()) throw shapeError{"the inventory is not an object"};
  const json* meta = objectMember(doc, "_meta");
  inv.hasMeta = meta != nullptr;
  const json* vars = meta ? objectMember(*meta, "hostvars") : nullptr;
  if (!vars) return inv;
  for (const auto& [host, value] : vars->items()) {
    if (value.is_null()) {
      inv.Hostvars.emplace_hint(inv.Hostvars.end(), host, std::nullopt);
    } else if (value.is_object()) {
      inv.Hostvars.emplace_hint(inv.Hostvars.end(), host, std::get<jsonObject>(convert(value).v));
    } else {
      throw shapeError{"the variables of host " + base::goQuote(host) + " are not an object"};
    }
  }
  return inv;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

base::maybeError checkInventoryVariable() {
  const char* value = std::getenv("ANSIBLE_INVENTORY");
  if (value == nullptr || *value == '\0') return std::nullopt;
  struct stat st;
  if (stat(value, &st) == 0 || errno != ENOENT) return std::nullopt;
  // "a.ini,b.yml" is a list of sources; ansible-inventory judges each.
  if (std::strchr(value, ',') != nullptr) return std::nullopt;
  return base::error("ANSIBLE_INVENTORY is set to " + base::goQuote(value) +
                     " but file does not exist");
}

}  // namespace

base::result<ansibleInventory> decodeInventory(const std::string& text) {
  try {
    return inventoryFrom(parseBounded(text));
  } catch (const nestingTooDeep&) {
    return base::error("failed to parse Ansible inventory: nesting deeper than " +
                       std::to_string(kMaxNestingLevels) + " levels");
  } catch (const json::exception& e) {
    return base::error(std::string("failed to parse inventory JSON: ") + e.what());
  } catch (const shapeError& e) {
    return base::error("failed to parse inventory JSON: " + e.message);
  }
}

base::result<hostVars> decodeHostVars(const std::string& text) {
  try {
    json doc = parseBounded(text);
    if (doc.is_null()) return hostVars{};
    if (!doc.is_object()) return base::error("the host's variables are not an object");
    return *convert(doc).asObject();
  } catch (const nestingTooDeep&) {
    return base::error("nesting deeper than " + std::to_string(kMaxNestingLevels) + " levels");
  } catch (const json::exception& e) {
    return base::error(e.what());
  }
}

base::result<jsonValue> decodeJsonDocument(const std::string& text) {
  try {
    return convert(parseBounded(text));
  } catch (const nestingTooDeep&) {
    return base::error("nesting deeper than " + std::to_string(kMaxNestingLevels) + " levels");
  } catch (const json::exception& e) {
    return base::error(e.what());
  }
}

std::vector<std::string> parseHostList(const std::string& text) {
  std::vector<std::string> hosts;
  size_t start = text.find('\n');
  while (start != std::string::npos) {
    size_t end = text.find('\n', start + 1);
    std::string line = text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    const char* blank = " \t\r\n\v\f";
    size_t first = line.find_first_not_of(blank);
    if (first != std::string::npos) {
      hosts.push_back(line.substr(first, line.find_last_not_of(blank) - first + 1));
    }
    start = end;
  }
  return hosts;
}

base::result<base::child> startInventoryList() {
  if (auto err = checkInventoryVariable()) return *err;
  auto started = base::child::start({.program = "ansible-inventory",
                                     .args = {"--list"},
                                     .in = base::stdio::null(),
                                     .out = base::stdio::capture(),
                                     .err = base::stdio::capture()});
  if (!started) return started.err().wrap("ansible-inventory failed: ");
  return started;
}

base::result<ansibleInventory> finishInventoryList(base::result<base::child>& started) {
  if (!started) return started.err();
  auto status = started->wait();
  if (!status) return status.err().wrap("ansible-inventory failed: ");
  const std::string& out = started->capturedStdout();
  const std::string& err = started->capturedStderr();
  if (!status->success()) {
    if (contains(err, "Unable to parse") || contains(err, "Failed to parse")) {
      return base::error("failed to parse Ansible inventory: " + err);
    }
    return base::error::childFailed(*status).wrap("ansible-inventory failed: ");
  }
  // ansible-core reports a missing inventory as a warning on standard error.
  if (contains(out, kNoInventory) || contains(err, kNoInventory)) {
    return base::error(
        "no Ansible inventory configured. Set ANSIBLE_INVENTORY or configure ansible.cfg");
  }
  return decodeInventory(out);
}

base::result<hostVars> getHostVars(const std::string& host) {
  std::string out;
  auto failed = base::runCommand({.program = "ansible-inventory",
                                  .args = {"--host", host},
                                  .in = base::stdio::null(),
                                  .out = base::stdio::capture(),
                                  .err = base::stdio::null()},
                                 &out);
  if (failed) return *failed;
  return decodeHostVars(out);
}

base::result<base::child> startPatternResolution(const std::string& pattern) {
  return base::child::start({.program = "ansible",
                             .args = {pattern, "--list-hosts"},
                             .in = base::stdio::null(),
                             .out = base::stdio::capture(),
                             .err = base::stdio::null()});
}

base::result<std::vector<std::string>> finishPatternResolution(base::result<base::child>& started) {
  if (!started) return started.err();
  auto status = started->wait();
  if (!status) return status.err();
  if (!status->success()) return base::error::childFailed(*status);
  return parseHostList(started->capturedStdout());
}

}  // namespace kestrane
