// Copying one stream of a job into its files.
#include "kestrane/outcomes/stream_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/process.h"
#include "base/sys_error.h"
#include "kestrane/outcomes/gathered_output.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {

namespace {

constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPrivate = 0600;

// One place the stream goes to, given up after its first failure.
struct sink {
  // -1 once opening or writing failed; feed then skips the sink.
  int fd = -1;
  std::string name;  // for the message
  size_t room = 0;   // bytes it still takes; SIZE_MAX for all
  // Opened by openSink, so closed here; the caller's `out` is not owned and stays open.
  bool owned = false;
};

void say(int err, const std::string& text) { base::writeAll(err, "kestrane: " + text + "\n"); }

// Writes what of `data` the sink still takes; a failure closes it.
bool feed(sink& s, const char* data, size_t size, int err) {
  // A full or abandoned sink counts as success, since its failure, if any, was reported when it
  // happened.
  if (s.fd < 0 || s.room == 0) return true;
  size_t n = std::min(size, s.room);
  if (base::writeAll(s.fd, std::string_view(data, n))) {
    // With room 10 and two reads of 8 bytes, 8 and then 2 are written; later data is dropped.
    // SIZE_MAX is never counted down.
    if (s.room != SIZE_MAX) s.room -= n;
    return true;
  }
  // A reader that went away (EPIPE) is no problem of the copy's.
  bool quiet = errno == EPIPE && !s.owned;
  if (!quiet) say(err, "cannot write " + s.name + ": " + base::errnoText(errno));
  if (s.owned) close(s.fd);
  s.fd = -1;
  return quiet;
}

sink openSink(int dirFd, const std::string& path, size_t room, int err, bool& ok) {
  int fd = openat(dirFd, path.c_str(), kNewFile, kPrivate);
  if (fd < 0) {
    say(err, "cannot make " + path + ": " + base::errnoText(errno));
    ok = false;
  }
  // After a failure this still returns a sink, with fd -1, so the caller goes on with the others.
  return {.fd = fd, .name = path, .room = room, .owned = true};
}

}  // namespace

int copyStream(int in, const streamCopy& copy, int out, int err) {
  bool ok = true;
  std::vector<sink> sinks;
  if (copy.dirFd >= 0) sinks.push_back(openSink(copy.dirFd, copy.fileName, SIZE_MAX, err, ok));
  if (!copy.keepPath.empty()) {
    sinks.push_back(openSink(AT_FDCWD, copy.keepPath, kGatherLimit + 1, err, ok));
  }
  // Only a kept head without passOn holds the stream back from `out`.
  if (copy.keepPath.empty() || copy.passOn) {
    sinks.push_back({.fd = out, .name = "standard output", .room = SIZE_MAX});
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // feed stands left of && so that it runs even when ok is already false; the other way round,
    // one failure would end the copying to every sink.
    for (auto& s : sinks) ok = feed(s, buf, static_cast<size_t>(n), err) && ok;
  }
  for (auto& s : sinks) {
    // A write error may show only at close, so it counts towards the status too.
    if (s.owned && s.fd >= 0 && close(s.fd) != 0) {
      say(err, "cannot write " + s.name + ": " + base::errnoText(errno));
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

int streamCopyMain(const std::vector<std::string>& args) {
  // The fifth word is taken only beside a KEEP path, because with "-" the stream passes on anyway.
  if (args.size() != 4 && !(args.size() == 5 && args[4] == kAlsoPassOn && args[3] != "-")) {
    say(STDERR_FILENO,
        std::string(kStreamCopyMode) + " takes DIRFD NAME SUFFIX KEEP [" + kAlsoPassOn + "]");
    return 2;
  }
  streamCopy copy;
  if (args[0] != "-") {
    const std::string& word = args[0];
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), copy.dirFd);
    // The whole word must be a number: "3x" stops at the x and is refused. "-1" parses but is
    // refused too, as a negative dirFd means no copy.
    if (ec != std::errc() || end != word.data() + word.size() || copy.dirFd < 0) {
      say(STDERR_FILENO, "not a descriptor: " + word);
      return 2;
    }
    if (!isSafeFileName(args[1])) {
      say(STDERR_FILENO, "not a safe file name: " + args[1]);
      return 2;
    }
    copy.fileName = args[1] + args[2];
  }
  if (args[3] != "-") copy.keepPath = args[3];
  copy.passOn = args.size() == 5;
  // Status 2 is kept for wrong words, before any input is read; the copy itself gives 0 or 1.
  return copyStream(STDIN_FILENO, copy, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace kestrane
