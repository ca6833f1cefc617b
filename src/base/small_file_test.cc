/*
 * Exercises the file readers and writers on real files, links, FIFOs and directories. The fixture
 * gives each test a fresh directory under /tmp and removes it afterwards, so the tests share no
 * files and names can repeat between them. Files are set up with the fixture's own write(),
 * independent of the code under test. For the writers an empty result means success, hence
 * EXPECT_FALSE on calls that should work.
 */
#include "base/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class SmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it made in place of the X's.
    char tmpl[] = "/tmp/small_file_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const char* name, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the test goes on.
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string dir_;
};

constexpr size_t kMiB = 1 << 20;

TEST_F(SmallFile, ReadsUpToTheLimitAndNoFurther) {
  write("exact", std::string(kMiB, 'x'));
  // One byte past the limit is the smallest size that must be refused, while the file above sits
  // exactly on it.
  write("over", std::string(kMiB + 1, 'x'));
  auto exact = base::readSmallFile(path("exact"), kMiB);
  ASSERT_TRUE(exact.text);
  EXPECT_EQ(exact.text->size(), kMiB);
  auto over = base::readSmallFile(path("over"), kMiB);
  EXPECT_FALSE(over.text);
  EXPECT_EQ(over.problem, "larger than 1 MiB");
}

// A FIFO would block a plain open for ever; a device has no end or no size.
TEST_F(SmallFile, RefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Links are followed, so the check sees the device behind the link and not the link itself.
  ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  for (const char* name : {"fifo", "zero", "dir"}) {
    auto read = base::readSmallFile(path(name), kMiB);
    EXPECT_FALSE(read.text) << name;
    EXPECT_EQ(read.problem, "not a regular file") << name;
  }
}

TEST_F(SmallFile, MissingAndUnreadable) {
  auto missing = base::readSmallFile(path("none"), kMiB);
  EXPECT_TRUE(missing.missing);
  EXPECT_FALSE(missing.text);
  // Opening follows the link to a name that isn't there and fails with ENOENT, so a dangling link
  // counts as missing.
  ASSERT_EQ(::symlink("none", path("dangling").c_str()), 0);
  EXPECT_TRUE(base::readSmallFile(path("dangling"), kMiB).missing);
  write("file", "x");
  // A regular file used as a directory gives ENOTDIR, which is reported as an error and not as a
  // missing file.
  auto notDir = base::readSmallFile(path("file") + "/x", kMiB);
  EXPECT_EQ(notDir.sysError, ENOTDIR);
  EXPECT_TRUE(notDir.failedAtOpen);
}

// A whole read takes every byte, and says why when there is none to take:
// an empty file is no missing one.
TEST_F(SmallFile, AWholeReadTellsAnEmptyFileFromNone) {
  write("empty", "");
  // The explicit length keeps the NUL byte. With 200004 bytes in all, the text also takes more
  // than one 65536-byte read.
  write("bytes", std::string("a\0b\n", 4) + std::string(200000, 'x'));
  auto empty = base::readWholeFile(path("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  auto bytes = base::readWholeFile(path("bytes"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 200004u);
  EXPECT_EQ(bytes->substr(0, 4), std::string("a\0b\n", 4));
  auto none = base::readWholeFile(path("none"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.err().message(), "open " + path("none") + ": No such file or directory");
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  auto dir = base::readWholeFile(path("dir"));
  ASSERT_FALSE(dir);
  // A directory can be opened for reading and only the read fails, so the message names that step.
  EXPECT_EQ(dir.err().message(), "read " + path("dir") + ": Is a directory");
}

// A file's head is its first bytes however large the file, and nothing at
// a name that is no regular file: a FIFO without a writer must not block.
TEST_F(SmallFile, AHeadIsTheFirstBytesOfARegularFileOnly) {
  write("long", std::string(3000, 'k') + "tail");
  write("short", "ssh-ed25519 AAAA");
  EXPECT_EQ(base::readFileHead(path("long"), 1024), std::string(1024, 'k'));
  // A file shorter than the limit comes back at its own length, without padding.
  EXPECT_EQ(base::readFileHead(path("short"), 1024), "ssh-ed25519 AAAA");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  for (const char* name : {"fifo", "zero", "dir", "none"}) {
    EXPECT_FALSE(base::readFileHead(path(name), 1024)) << name;
  }
}

// Gives an empty string for an unreadable file too, so it only suits checks that expect some text.
std::string textOf(const std::string& path) {
  auto text = base::readWholeFile(path);
  return text ? *text : "";
}

TEST_F(SmallFile, AnExclusiveNewFileFailsOnWhateverStandsAtTheName) {
  EXPECT_FALSE(base::writeNewFile(path("new"), "one", 0600, base::fileCreation::exclusive));
  EXPECT_EQ(textOf(path("new")), "one");
  struct stat st;
  ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A planted link is neither followed nor replaced.
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  for (const char* name : {"new", "link"}) {
    auto failed = base::writeNewFile(path(name), "two", 0600, base::fileCreation::exclusive);
    ASSERT_TRUE(failed) << name;
    EXPECT_EQ(failed->step, "open") << name;
    // O_EXCL fails on the link itself, even though its target does not exist.
    EXPECT_EQ(failed->sysError, EEXIST) << name;
  }
  EXPECT_EQ(textOf(path("new")), "one");
  // Had the link been followed, the target would have been created.
  EXPECT_NE(::access(path("target").c_str(), F_OK), 0);
}

TEST_F(SmallFile, ReplacedContentsGoIntoTheFileThatStandsThere) {
  // Longer than its replacement on purpose: without truncation the file would read "newonger old
  // text".
  write("old", "a longer old text");
  EXPECT_FALSE(base::writeNewFile(path("old"), "new", 0644, base::fileCreation::replaceContents));
  EXPECT_EQ(textOf(path("old")), "new");
}

TEST_F(SmallFile, AnAtomicReplaceLeavesTheNewTextAndNothingBeside) {
  write("report", "old");
  EXPECT_FALSE(base::replaceFileAtomically(path("report"), "new text"));
  EXPECT_EQ(textOf(path("report")), "new text");
  // ls prints a single name only if the temporary file is gone from the directory.
  EXPECT_EQ(std::system(("test \"$(ls '" + dir_ + "')\" = report").c_str()), 0);
  // The temporary file would go into the same absent directory, so making it is the step that
  // fails, reported as "open".
  auto failed = base::replaceFileAtomically(path("none/report"), "x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, "open");
  EXPECT_EQ(failed->sysError, ENOENT);
}

}  // namespace
