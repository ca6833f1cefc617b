// Grouping the gathered files by their content. Only one host's first MiB
// is in memory at a time, with that of a group's first host to compare with;
// a group keeps the position of its first host, whose file is printed.
#include "kestrane/outcomes/gathered_output.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

#include "base/process.h"
#include "base/small_file.h"
#include "kestrane/outcomes/host_fold.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {

namespace {

// Up to kGatherLimit + 1 bytes of the file; nothing when it cannot be opened.
std::optional<std::string> readHead(const std::string& path) {
  // The one byte past the limit is never shown; it only tells a stream of exactly kGatherLimit
  // bytes from a longer one.
  return base::readFileHead(path, kGatherLimit + 1);
}

// A group while it is being built, with the hash and length of its text after cutting, so that
// most comparisons need no file read.
struct candidate {
  outputGroup group;
  size_t hash = 0, length = 0;
};

void writeOut(int fd, const std::string& text) { base::writeAll(fd, text); }

}  // namespace

// Goes through the hosts in order and puts each into the first group with the same text, or opens
// a new one. Groups thus start out ordered by their first host, and each host list is ascending.
std::vector<outputGroup> groupOutputs(const std::string& dir, size_t hosts,
                                      const std::string& stream) {
  std::vector<candidate> groups;
  for (size_t i = 0; i < hosts; ++i) {
    auto text = readHead(gatheredPath(dir, i, stream));
    if (!text) continue;
    bool cut = text->size() > kGatherLimit;
    // Cut before hashing, so that the hash and length cover only the bytes that count.
    if (cut) text->resize(kGatherLimit);
    size_t hash = std::hash<std::string>{}(*text);
    auto same = std::find_if(groups.begin(), groups.end(), [&](const candidate& g) {
      // The cut flag must match too: a stream of exactly 1 MiB and a longer one that begins with
      // it are different outputs.
      if (g.hash != hash || g.length != text->size() || g.group.cut != cut) return false;
      auto first = readHead(gatheredPath(dir, g.group.hosts.front(), stream));
      // An equal hash is no proof, so the bytes are compared. The reread text may be one byte over
      // the limit, which the bounded compare leaves out.
      return first && first->compare(0, kGatherLimit, *text) == 0;
    });
    if (same != groups.end()) {
      same->group.hosts.push_back(i);
    } else {
      groups.push_back({.group = {.hosts = {i}, .cut = cut}, .hash = hash, .length = text->size()});
    }
  }
  // The stable sort keeps groups of equal size in the order of their first host.
  std::stable_sort(groups.begin(), groups.end(), [](const candidate& a, const candidate& b) {
    return a.group.hosts.size() > b.group.hosts.size();
  });
  std::vector<outputGroup> out;
  for (auto& g : groups) out.push_back(std::move(g.group));
  return out;
}

std::string gatheredLabel(const std::vector<gatheredHost>& hosts) {
  std::vector<std::string> names, targets;
  for (const auto& h : hosts) {
    names.push_back(h.name);
    if (h.name != h.target) targets.push_back(h.target);
  }
  std::string label = foldHostNames(names);
  if (!targets.empty()) label += " (" + foldHostNames(targets) + ")";
  return label;
}

void printGathered(const std::string& dir, const std::vector<gatheredHost>& hosts) {
  // The groups are written straight to the descriptors, so text still buffered in the streams must
  // go out first or it would appear after them.
  std::cout << std::flush;
  std::cerr << std::flush;
  for (const char* stream : {".out", ".err"}) {
    const bool isErr = std::string(stream) == ".err";
    const int fd = isErr ? STDERR_FILENO : STDOUT_FILENO;
    for (const auto& group : groupOutputs(dir, hosts.size(), stream)) {
      auto body = readHead(gatheredPath(dir, group.hosts.front(), stream)).value_or("");
      if (body.empty() && isErr) continue;
      std::vector<gatheredHost> named;
      for (size_t i : group.hosts) named.push_back(hosts[i]);
      writeOut(fd, std::string("=== ") + (isErr ? "stderr: " : "") + gatheredLabel(named) + " (" +
                       std::to_string(named.size()) + ") ===\n");
      // Also makes sure that back() below has a character to look at.
      if (body.empty()) body = "(no output)";
      if (group.cut) body.resize(kGatherLimit);
      if (body.back() != '\n') body += '\n';
      if (group.cut) body += "(cut: more than 1 MiB; the first 1 MiB is shown)\n";
      writeOut(fd, body);
    }
  }
}

}  // namespace kestrane
