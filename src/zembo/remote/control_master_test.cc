#include "zembo/remote/control_master.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/process.h"
#include "base/unique_fd.h"

namespace zembo {
namespace {

// Framed messages of the multiplexing protocol, written out byte by byte.
const std::string kClientHello("\0\0\0\x08\0\0\0\x01\0\0\0\x04", 12);
const std::string kTerminateRequest("\0\0\0\x08\x10\0\0\x05\0\0\0\x01", 12);
const std::string kMasterHello = kClientHello;
const std::string kOk("\0\0\0\x08\x80\0\0\x01\0\0\0\x01", 12);
const std::string kFailure("\0\0\0\x08\x80\0\0\x03\0\0\0\x01", 12);

std::string readBytes(int fd, size_t n) {
  std::string got(n, '\0');
  size_t have = 0;
  while (have < n) {
    ssize_t r = read(fd, got.data() + have, n - have);
    if (r <= 0) break;
    have += static_cast<size_t>(r);
  }
  got.resize(have);
  return got;
}

// A master on the far end of a socket pair: reads what the client sends,
// answers its hello with `hello` and its request with `answer` (nothing when
// empty), then hangs up.
struct fakeMaster {
  std::string hello, answer;
  std::string heardHello, heardRequest;

  terminateReply ask() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    base::uniqueFd client(ends[0]), master(ends[1]);
    std::thread serve([this, fd = std::move(master)] {
      heardHello = readBytes(fd.get(), kClientHello.size());
      base::writeAll(fd.get(), hello);
      if (hello != kMasterHello) return;
      heardRequest = readBytes(fd.get(), kTerminateRequest.size());
      base::writeAll(fd.get(), answer);
    });
    terminateReply reply = askToTerminate(client.get());
    client.reset();  // a master still waiting for a word hears the end instead
    serve.join();
    return reply;
  }
};

TEST(ControlMaster, SpeaksTheProtocolAndReadsTheAnswer) {
  struct {
    const char* name;
    std::string hello, answer;
    terminateReply want;
  } cases[] = {
      {"confirmed", kMasterHello, kOk, terminateReply::done},
      {"refused", kMasterHello, kFailure, terminateReply::refused},
      {"gone without a word", kMasterHello, "", terminateReply::noReply},
      {"another version", std::string("\0\0\0\x08\0\0\0\x01\0\0\0\x03", 12), "",
       terminateReply::refused},
      {"not a master", "SSH-2.0-OpenSSH\r\n", "", terminateReply::refused},
  };
  for (auto& c : cases) {
    fakeMaster master{c.hello, c.answer};
    EXPECT_EQ(master.ask(), c.want) << c.name;
    EXPECT_EQ(master.heardHello, kClientHello) << c.name;
    if (c.hello == kMasterHello) {
      EXPECT_EQ(master.heardRequest, kTerminateRequest) << c.name;
    }
  }
}

TEST(ControlMaster, NoMasterToTerminate) {
  EXPECT_FALSE(terminateControlMaster("/nonexistent/.zembo-ctl-1"));
  EXPECT_FALSE(terminateControlMaster(std::string(200, 'x')));  // too long for a socket
}

}  // namespace
}  // namespace zembo
