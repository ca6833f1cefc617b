/*
 * Splits a path into its non-empty elements and rebuilds it from those that survive. cleanPath
 * does this work and the other public functions lean on it, except baseName, which only trims and
 * cuts.
 */
#include "base/path.h"

#include <vector>

namespace base {

namespace {

std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // A last element without a slash after it ends at path.size(); i then moves past that and stops
  // the loop.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> out;
  for (std::string_view part : splitElements(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Only a name can be cancelled: "a/../.." loses "a" to the first ".." and keeps the second.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string result = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  return result.empty() ? "." : result;
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut, so "/install" gives "/" and not ".".
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Two empty sides give an empty text, not ".".
  if (a.empty()) return b.empty() ? "" : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

std::optional<std::string> relativePath(std::string_view basePath, std::string_view target) {
  std::string b = cleanPath(basePath), t = cleanPath(target);
  if ((b[0] == '/') != (t[0] == '/')) return std::nullopt;
  if (b == t) return ".";
  // "." means no elements here; taken as a name, it would turn "a/x" under "." into "../a/x".
  const auto elements = [](const std::string& p) {
    return splitElements(p == "." ? std::string_view() : std::string_view(p));
  };
  auto bp = elements(b), tp = elements(t);
  size_t common = 0;
  while (common < bp.size() && common < tp.size() && bp[common] == tp[common]) ++common;
  // Leaving an unshared ".." would need the name of a directory the text does not give.
  for (size_t i = common; i < bp.size(); ++i) {
    if (bp[i] == "..") return std::nullopt;
  }
  std::string rel;
  // From "a/b" to "a/c" one element is shared, so "b" costs one ".." and "c" follows: "../c".
  for (size_t i = common; i < bp.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (size_t i = common; i < tp.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += tp[i];
  }
  return rel;
}

}  // namespace base
