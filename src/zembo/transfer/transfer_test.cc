/*
 * Tests the choice of files by glob patterns, the archive built from a directory tree, and the
 * full copy through a pipe into a local `tar`. The pattern tests are tables over pure functions.
 * The others share a fixture that makes a temporary tree, builds its archive in memory and keeps
 * the bytes for inspection, either directly or through the listing of `tar`. Some cases rely on
 * Linux files under /proc and /sys and on /dev/null.
 */
#include "zembo/transfer/transfer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "base/unique_fd.h"
#include "zembo/remote/target.h"

namespace {

namespace fs = std::filesystem;

TEST(Transfer, MatchesGlob) {
  struct {
    const char* pattern;
    const char* relPath;
    bool matches;
  } cases[] = {
      {"build/", "build", true},  // the trailing "/" goes; files named build anywhere
      {"build/", "src/build", true},
      {"build/*", "build/x.o", true},
      {"build/*", "build/sub/y.o", false},
      {"build/*", "src/build/x.o", false},  // a "/" pattern is matched against the whole path
      {"*.log", "a.log", true},
      {"*.log", "logs/b.log", true},  // no "/": the last element
      {"./a.log", "a.log", false},
      {"*", ".env", true},
      {"*", "deep/dir/.hidden", true},
      {"*/x", "a/x", true},
      {"*/x", "a/b/x", false},
      {"**/x", "a/b/x", false},  // no recursive wildcard
      {"[a-", "a", false},       // malformed: matches nothing
      {"[ab]", "sub/b", true},
      {"?.txt", "\xc3\xa9.txt", true},
      {"a\\*", "a*", true},
  };
  for (const auto& c : cases) {
    std::string rel = c.relPath;
    // The last element, as shouldSkip would pass it: "src/build" has its slash at 3, so the name
    // starts at 4; without a slash it starts at 0.
    std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    EXPECT_EQ(zembo::matchesGlob(c.pattern, name, rel), c.matches) << c.pattern << " " << rel;
  }
}

TEST(Transfer, ShouldSkipIncludeOutranksExclude) {
  using list = std::vector<std::string>;
  // Once there is an include pattern, the exclude list plays no part, even when it matches the
  // same file. A malformed include pattern such as "[x" matches nothing and so leaves the file
  // out.
  struct {
    const char* relPath;
    list include, exclude;
    bool skipped;
  } cases[] = {
      {"b.txt", {}, {}, false},
      {"b.txt", {}, {"*.txt"}, true},
      {"a/x", {}, {"*.txt"}, false},
      {"a/x", {"x"}, {}, false},
      {"b.txt", {"x"}, {}, true},
      {".env", {"x"}, {}, true},
      {"b.txt", {"*.txt"}, {"*.txt"}, false},  // exclude is not consulted
      {"c.md", {"*.txt"}, {"nothing"}, true},
      {"b.txt", {"nope", "*.txt"}, {}, false},
      {"b.txt", {"[x"}, {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zembo::shouldSkip(c.relPath, c.include, c.exclude), c.skipped) << c.relPath;
  }
}

// Gives each test a fresh directory in root_, removed with its contents afterwards. A test that
// changes root_ must restore it before it ends, since TearDown deletes whatever it names.
class BuildArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/transfer_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds the archive into memory and returns the walk's error text.
  std::string build(const std::vector<std::string>& exclude = {}) {
    base::uniqueFd fd(memfd_create("archive", MFD_CLOEXEC));
    zembo::tarWriter tw(fd.get());
    auto failed = zembo::buildTarArchive(tw, root_, {.exclude = exclude});
    // Called even after a failed walk, and its result is ignored: the walk's error is what the
    // tests compare. After a failure archive_ may hold an incomplete archive.
    tw.finish();
    archive_.resize(static_cast<size_t>(lseek(fd.get(), 0, SEEK_CUR)));
    pread(fd.get(), archive_.data(), archive_.size(), 0);
    return failed ? failed->message() : "";
  }
  // Reads the archive_ left by the latest build, so build has to come first. The command's own
  // result is dropped; a failure shows as missing text in the listing.
  std::string listing() {
    base::command tar{.program = "tar", .args = {"tvf", "-"}};
    tar.in = base::stdio::text(archive_);
    tar.out = base::stdio::capture();
    std::string out;
    base::runCommand(tar, &out);
    return out;
  }

  std::string root_, archive_;
};

TEST_F(BuildArchive, FileThatChangesLengthWhileReadFails) {
  struct {
    const char* target;  // a file whose status does not tell its real length
    const char* error;
  } cases[] = {
      {"/proc/self/status", "write too long"},                         // reports 0, has more
      {"/sys/kernel/mm/transparent_hugepage/enabled", "file shrank"},  // reports 4096, has less
  };
  for (const auto& c : cases) {
    if (!fs::exists(c.target)) continue;
    // Both rows use the same link name, so the previous link has to go first; on the first round
    // there is nothing to remove, which is no error. The walk follows the link and takes the size
    // from the target's status.
    fs::remove(root_ + "/f");
    fs::create_symlink(c.target, root_ + "/f");
    EXPECT_NE(build().find(c.error), std::string::npos) << c.target << ": " << build();
  }
}

TEST_F(BuildArchive, RegularFileAsRootGivesNoEntries) {
  std::ofstream(root_ + "/only") << "content";
  root_ += "/only";
  EXPECT_EQ(build(), "");
  // The root's relative path is ".", which the visit passes over, so only the end marker of two
  // 512-byte blocks remains.
  EXPECT_EQ(archive_, std::string(1024, '\0'));
  // Takes the five characters of "/only" off again, so that TearDown removes the whole directory
  // and not just the file.
  root_.resize(root_.size() - 5);
}

TEST_F(BuildArchive, JustWrittenFileIsNotDatedIntoTheFuture) {
  std::ofstream(root_ + "/new") << "x";
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Leaves the access time alone and puts the modification time at .999 of the current second.
  // Rounding to the nearest second would store tv_sec + 1, which can lie ahead of the clock read
  // after the build.
  struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec, 999'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/new").c_str(), times, 0), 0);
  ASSERT_EQ(build(), "");
  const long long after = std::time(nullptr);
  // The sole entry has a short ASCII name and so no pax header, which puts its time field at
  // offset 136 of the archive: eleven octal digits.
  EXPECT_LE(std::stoll(archive_.substr(136, 11), nullptr, 8), after);
}

TEST_F(BuildArchive, SocketsRefusedUnlessLeftOut) {
  base::uniqueFd s(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = root_ + "/a.sock";
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(build(), "a.sock: sockets cannot be archived");
  // The filter is applied before a header is made from the status, so an excluded socket never
  // reaches the refusal.
  EXPECT_EQ(build({"*.sock"}), "");
}

TEST_F(BuildArchive, SpecialFilesGetEmptyEntriesAndAreNotOpened) {
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0640), 0);  // no writer: opening it would block
  fs::create_symlink("/dev/null", root_ + "/null");
  // Sorts after "fifo" and "null", so finding it in the listing shows that the archive is still
  // readable past the two entries without content.
  std::ofstream(root_ + "/z") << "zz";
  ASSERT_EQ(build(), "");
  const std::string out = listing();
  EXPECT_NE(out.find("prw-r----- "), std::string::npos) << out;
  EXPECT_NE(out.find("crw-rw-rw- root/root       1,3 "), std::string::npos) << out;
  EXPECT_NE(out.find(" z\n"), std::string::npos) << out;
}

// The whole transfer, producer and consumer threads included, into a local tar.
TEST_F(BuildArchive, StreamsIntoALocalTar) {
  fs::create_directory(root_ + "/sub");
  std::ofstream(root_ + "/a.txt") << "alpha";
  std::ofstream(root_ + "/sub/b") << "beta";
  std::ofstream(root_ + "/skip.log") << "left out";
  char tmpl[] = "/tmp/transfer_test_dest.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dest = tmpl;
  auto made = zembo::makeTarget({.host = "localhost"}, true);
  ASSERT_TRUE(made);
  const zembo::target& here = **made;

  EXPECT_FALSE(zembo::copyToRemote(here.extractInto(dest), root_, {.exclude = {"*.log"}}));
  EXPECT_EQ((std::stringstream() << std::ifstream(dest + "/a.txt").rdbuf()).str(), "alpha");
  EXPECT_EQ((std::stringstream() << std::ifstream(dest + "/sub/b").rdbuf()).str(), "beta");
  EXPECT_FALSE(fs::exists(dest + "/skip.log"));
  fs::remove_all(dest);

  // The destination is gone, so `tar` fails with status 2. The producer may also find its pipe
  // closed, but the message reported must be that of `tar`.
  auto failed = zembo::copyToRemote(here.extractInto(dest + "/missing"), root_, {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "copy failed: exit status 2");
}

}  // namespace
