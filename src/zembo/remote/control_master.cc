/*
 * Speaks the client's side of the multiplexing protocol over a master's Unix socket, to learn
 * whether it answers or to make it end. Messages travel as a four-byte big-endian length followed
 * by the payload, which starts with its type. Both public calls that take a path connect and
 * exchange hellos first; only the terminating one goes on to send a request, through
 * askToTerminate, and judges the answer.
 */
#include "zembo/remote/control_master.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/unique_fd.h"

namespace zembo {

namespace {

// Message types of the multiplexing protocol.
constexpr uint32_t kMuxHello = 0x00000001;
constexpr uint32_t kMuxTerminate = 0x10000005;
constexpr uint32_t kMuxOk = 0x80000001;
constexpr uint32_t kMuxVersion = 4;
// Each connection carries a single request, so a constant id is enough to match the reply.
constexpr uint32_t kRequestId = 1;
constexpr int kTimeoutMs = 1000;

// Highest byte first: 0x10000005 goes out as 10 00 00 05.
void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Needs at least four bytes, which callers check first. The cast to unsigned char keeps a byte
// such as 0x80 from being sign-extended over the bytes already gathered.
uint32_t getU32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

bool sendMessage(int fd, const std::string& payload) {
  std::string framed;
  putU32(framed, static_cast<uint32_t>(payload.size()));
  framed += payload;
  return base::writeAll(fd, framed);
}

bool readExactly(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    struct pollfd p = {fd, POLLIN, 0};
    // The timeout applies to each wait for more bytes, not to the whole message.
    if (poll(&p, 1, kTimeoutMs) <= 0) return false;
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One framed message; empty when there is none.
std::string readMessage(int fd) {
  char header[4];
  if (!readExactly(fd, header, 4)) return {};
  uint32_t length = getU32(std::string_view(header, 4));
  // Fewer than four bytes cannot hold a message type, and the upper limit bounds the allocation
  // that the peer's number leads to.
  if (length < 4 || length > 65536) return {};
  std::string payload(length, '\0');
  if (!readExactly(fd, payload.data(), length)) return {};
  return payload;
}

base::uniqueFd connectTo(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for its terminating NUL, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) return {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  base::uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Looks every 20 ms, at most 50 times for 1000 ms. A failing lstat counts as gone.
bool socketGone(const std::string& path) {
  for (int waited = 0; waited < kTimeoutMs; waited += 20) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;
    ::usleep(20 * 1000);
  }
  return false;
}

// Both sides' hello; false when the other side does not speak the protocol.
bool exchangeHello(int fd) {
  std::string hello;
  putU32(hello, kMuxHello);
  putU32(hello, kMuxVersion);
  if (!sendMessage(fd, hello)) return false;
  std::string theirs = readMessage(fd);
  // The size is checked before either number is read; bytes after the version are ignored.
  return theirs.size() >= 8 && getU32(theirs) == kMuxHello &&
         getU32(theirs.substr(4)) == kMuxVersion;
}

}  // namespace

bool controlMasterAnswers(const std::string& socketPath) {
  base::uniqueFd fd = connectTo(socketPath);
  return fd.valid() && exchangeHello(fd.get());
}

terminateReply askToTerminate(int fd) {
  if (!exchangeHello(fd)) return terminateReply::refused;
  std::string terminate;
  putU32(terminate, kMuxTerminate);
  putU32(terminate, kRequestId);
  if (!sendMessage(fd, terminate)) return terminateReply::refused;
  std::string reply = readMessage(fd);
  // Empty stands for a closed connection, a timeout or a length out of range, so the caller must
  // look further to know whether the master ended.
  if (reply.empty()) return terminateReply::noReply;
  if (reply.size() >= 8 && getU32(reply) == kMuxOk && getU32(reply.substr(4)) == kRequestId) {
    return terminateReply::done;
  }
  return terminateReply::refused;
}

bool terminateControlMaster(const std::string& socketPath) {
  base::uniqueFd fd = connectTo(socketPath);
  if (!fd.valid()) return false;
  switch (askToTerminate(fd.get())) {
    case terminateReply::done:
      return true;
    case terminateReply::noReply:
      return socketGone(socketPath);  // a master often ends before its answer is out
    case terminateReply::refused:
      break;
  }
  return false;
}

}  // namespace zembo
