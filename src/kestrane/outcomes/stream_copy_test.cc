#include "kestrane/outcomes/stream_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/process.h"
#include "base/small_file.h"
#include "kestrane/outcomes/gathered_output.h"

namespace kestrane {
namespace {

class StreamCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stream_copy_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dirFd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd_, 0);
  }
  void TearDown() override {
    close(dirFd_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Feeds `text` through copyStream; what passed on and what it said.
  struct copied {
    int status = 0;
    std::string out, err;
  };
  copied run(const streamCopy& copy, const std::string& text) {
    auto in = base::makePipe(), out = base::makePipe(), err = base::makePipe();
    copied result;
    std::thread feed([&] {
      base::writeAll(in->second.get(), text);
      in->second.reset();
    });
    std::thread drainOut([&] { result.out = readAll(out->first.get()); });
    std::thread drainErr([&] { result.err = readAll(err->first.get()); });
    result.status = copyStream(in->first.get(), copy, out->second.get(), err->second.get());
    out->second.reset();
    err->second.reset();
    feed.join();
    drainOut.join();
    drainErr.join();
    return result;
  }
  static std::string readAll(int fd) {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  std::string dir_;
  int dirFd_ = -1;
};

TEST_F(StreamCopy, CopiesEveryByteIntoANewPrivateFileAndPassesItOn) {
  umask(0);
  std::string text("a\0b\nno end", 10);
  auto done = run({.dirFd = dirFd_, .fileName = "web1.out"}, text);
  umask(022);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, text);
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(base::readWholeFile(dir_ + "/web1.out").value(), text);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/web1.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Whatever stands at the name, a link above all, is never written through;
// the stream still passes on in full.
TEST_F(StreamCopy, NothingAtTheNameIsWrittenThrough) {
  const std::string victim = dir_ + "/victim";
  ASSERT_FALSE(base::writeNewFile(victim, "keep", 0600, base::fileCreation::exclusive));
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/web1.out").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/missing").c_str(), (dir_ + "/web1.err").c_str()), 0);
  for (const char* name : {"web1.out", "web1.err"}) {
    auto done = run({.dirFd = dirFd_, .fileName = name}, "secret\n");
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "secret\n");
    EXPECT_NE(done.err.find(std::string("kestrane: cannot make ") + name), std::string::npos);
  }
  EXPECT_EQ(base::readWholeFile(victim).value(), "keep");
  EXPECT_NE(access((dir_ + "/missing").c_str(), F_OK), 0);
}

// Gathered, a stream keeps what --gather shows and tells a cut by, no more,
// and nothing passes on; the copy in the output directory gets it all.
TEST_F(StreamCopy, AGatheredStreamKeepsItsHeadAndDropsTheRest) {
  std::string text(3 * kGatherLimit + 17, 'x');
  text[kGatherLimit] = 'y';
  auto done = run({.dirFd = dirFd_, .fileName = "h.out", .keepPath = dir_ + "/g-0.out"}, text);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(base::readWholeFile(dir_ + "/g-0.out").value(), text.substr(0, kGatherLimit + 1));
  EXPECT_EQ(base::readWholeFile(dir_ + "/h.out").value(), text);

  done = run({.keepPath = dir_ + "/g-1.out"}, "short");
  EXPECT_EQ(base::readWholeFile(dir_ + "/g-1.out").value(), "short");

  // For --junit alone the head is kept and the whole stream passes on.
  done = run({.keepPath = dir_ + "/g-2.out", .passOn = true}, text);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, text);
  EXPECT_EQ(base::readWholeFile(dir_ + "/g-2.out").value(), text.substr(0, kGatherLimit + 1));
}

TEST_F(StreamCopy, TheModeRefusesWordsItDoesNotKnow) {
  EXPECT_EQ(streamCopyMain({"x", "t", ".out", "-"}), 2);
  EXPECT_EQ(streamCopyMain({"3"}), 2);
  // Passing on beside a head needs a head, and "pass" is the only fifth word.
  EXPECT_EQ(streamCopyMain({"-", "-", ".out", "-", "pass"}), 2);
  EXPECT_EQ(streamCopyMain({"-", "-", ".out", "/nonexistent/g-0.out", "also"}), 2);
  // A name that safeFileName could not have given.
  EXPECT_EQ(streamCopyMain({"3", "../x", ".out", "-"}), 2);
}

}  // namespace
}  // namespace kestrane
