// The writer of a job's captured stream: kestrane runs itself in this mode,
// one for each stream of a job, in place of tee and of a plain redirection.
//
//   kestrane --internal-stream-copy DIRFD NAME SUFFIX KEEP [pass]
//
// It reads its standard input to the end and writes:
//   - when DIRFD is a number, everything into a new file NAME (a name that
//     safeFileName gives, see output_files.h; it takes no other) plus SUFFIX
//     in the directory open at that descriptor: made with O_EXCL and O_NOFOLLOW, mode 0600, so that
//     nothing standing at the name is ever written through;
//   - when KEEP is a path, the first kGatherLimit + 1 bytes into a new file
//     there (made the same way), which is all --gather needs to show and to
//     tell a cut; the rest is read and dropped, so that a host that writes
//     without end fills no disk;
//   - when KEEP is "-", or after the word "pass", everything on to its
//     standard output, as tee does.
// A file that cannot be made or written is said once on standard error and
// left; the stream goes on to the other places, to its end, so the job
// never stops for want of a reader. The status is 1 after such a failure.
#pragma once

#include <string>
#include <vector>

namespace kestrane {

inline constexpr const char* kStreamCopyMode = "--internal-stream-copy";
inline constexpr const char* kAlsoPassOn = "pass";

struct streamCopy {
  int dirFd = -1;        // the output directory; -1 for no copy there
  std::string fileName;  // the copy's name in it
  std::string keepPath;  // the gathered head; empty: the stream passes on
  bool passOn = false;   // it passes on beside the kept head too
};

// Copies `in` as `copy` says, passing it on to `out`; problems go to `err`.
int copyStream(int in, const streamCopy& copy, int out, int err);

// The mode's entry: the four or five words after the mode's name.
int streamCopyMain(const std::vector<std::string>& args);

}  // namespace kestrane
