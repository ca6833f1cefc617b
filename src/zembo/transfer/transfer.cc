// The directory transfer: the walk's visit function that writes the archive,
// the producer thread, and the consumer `tar` it feeds through a pipe.
#include "zembo/transfer/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "base/child_registry.h"
#include "base/glob.h"
#include "base/path.h"
#include "base/process.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"
#include "zembo/transfer/tar_header.h"
#include "zembo/transfer/tree_walk.h"

namespace zembo {

namespace {

constexpr size_t kCopyBufferBytes = 256 * 1024;

// Copies the whole file into the entry its header has just opened; a file
// that grew is refused by the writer, one that shrank is caught here.
base::maybeError copyFile(tarWriter& tw, const std::string& path, std::vector<char>& buffer) {
  base::uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::fileError("open", path, errno);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fileError("read", path, errno);
    if (n == 0) break;
    if (base::childrenEnding()) return base::error("copy of " + path + " stopped");
    if (auto failed = tw.write({buffer.data(), static_cast<size_t>(n)})) return failed;
  }
  if (tw.remaining() > 0) return base::error("read " + path + ": file shrank while being archived");
  return std::nullopt;
}

struct archiveVisit {
  tarWriter& tw;
  const std::string& root;
  const fileFilters& filters;
  headerBuilder headers;
  std::vector<char> buffer = std::vector<char>(kCopyBufferBytes);

  base::maybeError operator()(const std::string& path, const struct stat& info) {
    auto rel = base::relativePath(root, path);
    if (!rel) return base::error("cannot make " + path + " relative to " + root);
    if (*rel == ".") return std::nullopt;
    const bool dir = S_ISDIR(info.st_mode);
    if (!dir && shouldSkip(*rel, filters.include, filters.exclude)) return std::nullopt;
    auto header = headers.fromStatus(info);
    if (!header) return header.err().wrap(*rel + ": ");
    header->name = dir ? *rel + "/" : *rel;
    if (auto failed = tw.writeHeader(*header)) return failed;
    if (S_ISREG(info.st_mode)) return copyFile(tw, path, buffer);
    return std::nullopt;
  }
};

struct producerResult {
  base::maybeError walkErr;
  bool readerGone = false;  // the walk ended because nobody read the archive any more
};

producerResult produceArchive(base::uniqueFd out, const std::string& root,
                              const fileFilters& filters) {
  tarWriter tw(out.get());
  producerResult r{buildTarArchive(tw, root, filters)};
  tw.finish();  // a failure here reaches the far side as a short archive, and it says so
  r.readerGone = tw.readerGone();
  out.reset();  // end of input for the consumer
  return r;
}

// Our copy of the pipe's reading end goes as soon as the consumer has its
// own, so that a consumer that ends early, or never starts, makes the
// producer's pending write fail instead of waiting forever.
base::maybeError runConsumer(const base::command& cmd, base::uniqueFd readEnd) {
  auto started = base::child::start(cmd);
  readEnd.reset();
  if (!started) return started.err();
  auto status = started->wait();
  if (!status) return status.err();
  if (!status->success()) return base::error::childFailed(status.value());
  return std::nullopt;
}

}  // namespace

bool matchesGlob(std::string_view pattern, std::string_view name, std::string_view relPath) {
  if (pattern.ends_with('/')) pattern.remove_suffix(1);
  const bool wholePath = pattern.find('/') != std::string_view::npos;
  return base::globMatch(pattern, wholePath ? relPath : name);
}

bool shouldSkip(const std::string& relPath, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude) {
  const std::string name = base::baseName(relPath);
  auto matches = [&](const std::string& p) { return matchesGlob(p, name, relPath); };
  if (!include.empty()) return std::none_of(include.begin(), include.end(), matches);
  return std::any_of(exclude.begin(), exclude.end(), matches);
}

base::maybeError buildTarArchive(tarWriter& tw, const std::string& root,
                                 const fileFilters& filters) {
  std::set<std::string> seen;
  archiveVisit visit{tw, root, filters};
  return walkFollowingLinks(root, seen, std::ref(visit));
}

base::maybeError copyToRemote(base::command extract, const std::string& root,
                              const fileFilters& filters) {
  auto ends = base::makePipe();
  if (!ends) return ends.err().wrap("copy failed: ");
  auto& [readEnd, writeEnd] = *ends;

  producerResult produced;
  base::maybeError runErr;
  {
    std::jthread producer([&produced, out = std::move(writeEnd), &root, &filters]() mutable {
      produced = produceArchive(std::move(out), root, filters);
    });
    extract.in = base::stdio::fd(readEnd.get());
    runErr = runConsumer(extract, std::move(readEnd));
  }  // the producer is joined here

  if (produced.walkErr && !(produced.readerGone && runErr)) {
    return produced.walkErr->wrap("copy failed: ");
  }
  if (runErr) return runErr->wrap("copy failed: ");
  return std::nullopt;
}

}  // namespace zembo
