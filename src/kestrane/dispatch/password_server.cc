// Serving the become passwords, and the job's side that asks for one.
#include "kestrane/dispatch/password_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/environment.h"
#include "base/process.h"
#include "base/sys_error.h"

namespace kestrane {

namespace {

constexpr size_t kMaxPassword = 1 << 16;
// This limits each wait for more bytes, not the whole exchange.
constexpr int kWaitMs = 30000;  // a job that asks waits at most this for its answer
constexpr int kAskMs = 2000;    // the server waits at most this for a question

// Builds the address that both the server and the asking job use, so a name too long for sun_path
// is cut the same way on both sides. `size` must count exactly the bytes in use: in an abstract
// name trailing zero bytes are part of the name, and a larger size would be another address. A
// name of 38 characters gives the offset of sun_path plus 39.
sockaddr_un abstractAddress(const std::string& name, socklen_t& size) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The leading NUL makes the name abstract; the rest is the name, unended.
  size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

base::error sysFailure(const std::string& what) { return base::errnoError(what, errno); }

// Waits for `fd` to be readable; false on a timeout or an error.
bool waitReadable(int fd, int ms) {
  // A signal starts the wait again with the full time. A hangup or an error also makes poll return
  // 1, so true means that a read will not block, not that bytes are there.
  pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
  int n;
  do n = poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

// An abstract socket has no file permissions, so this check decides who gets an answer. The kernel
// supplies the peer's user id; if it cannot be had, the client counts as another user.
bool sameUser(int client) {
  ucred peer = {};
  socklen_t size = sizeof peer;
  return getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Takes the whole text or nothing: "7" gives 7, while "", "7x", " 7", "-1" and a number too large
// for size_t give none.
std::optional<size_t> parseIndex(std::string_view text) {
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string newPasswordSocketName() {
  unsigned char bytes[12] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without randomness the name is still the run's own: the server answers
    // our own user alone, whatever the name.
    std::snprintf(reinterpret_cast<char*>(bytes), sizeof bytes, "%lx",
                  static_cast<unsigned long>(getpid()));
  }
  std::string name = "kestrane-" + std::to_string(getpid()) + "-";
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte becomes two digits, the high half first: 0xb3 adds "b3", and the 12 bytes make 24
  // digits.
  for (unsigned char b : bytes) name += {kHex[b >> 4], kHex[b & 15]};
  return name;
}

passwordServer::passwordServer(base::uniqueFd listener, base::uniqueFd stopRead,
                               base::uniqueFd stopWrite, std::map<size_t, std::string> passwords)
    : listener_(std::move(listener)),
      stopRead_(std::move(stopRead)),
      stopWrite_(std::move(stopWrite)),
      passwords_(std::move(passwords)) {
  // The thread starts in the body, when the descriptors and passwords that serve() uses are
  // already in place.
  thread_ = std::thread([this] { serve(); });
}

base::result<std::unique_ptr<passwordServer>> passwordServer::start(
    const std::string& name, std::map<size_t, std::string> passwords) {
  base::uniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return sysFailure("cannot make the password socket");
  socklen_t size = 0;
  sockaddr_un addr = abstractAddress(name, size);
  // Binding and listening happen before the object exists, so a job that connects right after
  // start() returns is queued even if the thread is not yet accepting. A name already in use makes
  // bind fail.
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0) {
    return sysFailure("cannot listen on the password socket");
  }
  auto stop = base::makePipe();
  if (!stop) return stop.err();
  return std::unique_ptr<passwordServer>(new passwordServer(
      std::move(listener), std::move(stop->first), std::move(stop->second), std::move(passwords)));
}

passwordServer::~passwordServer() {
  // The byte makes the stop pipe readable, which wakes serve() from its endless poll. The join
  // must come before the wiping, because until then the thread may still be reading or erasing
  // entries of passwords_. What is left to wipe here are the passwords no job fetched.
  base::writeAll(stopWrite_.get(), "x");
  thread_.join();
  for (auto& [index, password] : passwords_) std::fill(password.begin(), password.end(), '\0');
}

// Answers one client at a time on this single thread, which is why passwords_ needs no lock while
// the server runs.
void passwordServer::serve() {
  // The run's signals are the main thread's to handle.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    pollfd fds[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                     {.fd = stopRead_.get(), .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop is looked at before the listener, so connections still queued at that moment get no
    // password.
    if (fds[1].revents != 0) return;
    base::uniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // `client` closes at the end of this round, and that close is what tells the job its answer is
    // complete.
    if (client.valid()) answer(client.get());
  }
}

// One question: "INDEX\n"; the answer is the password, and the socket's end.
void passwordServer::answer(int client) {
  if (!sameUser(client)) return;
  std::string question;
  char c = 0;
  // 24 characters leave room for the largest 64-bit index, which has 20 digits. A question that is
  // too long, stalls or ends early leaves `c` as something other than a line end and gets no
  // answer.
  while (question.size() < 24 && waitReadable(client, kAskMs) && read(client, &c, 1) == 1) {
    if (c == '\n') break;
    question += c;
  }
  if (c != '\n') return;
  auto index = parseIndex(question);
  if (!index) return;
  auto found = passwords_.find(*index);
  if (found == passwords_.end()) return;
  base::writeAll(client, found->second);
  // Wiping and erasing the entry is what makes a password available once: a second question for
  // the same index finds nothing and the socket just closes.
  std::fill(found->second.begin(), found->second.end(), '\0');
  passwords_.erase(found);
}

// Every failure, from no server at the name to an index already answered, comes back as an empty
// string, so an empty password cannot be told from none.
std::string askPassword(const std::string& name, size_t index) {
  base::uniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return "";
  socklen_t size = 0;
  sockaddr_un addr = abstractAddress(name, size);
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0) return "";
  if (!base::writeAll(sock.get(), std::to_string(index) + "\n")) return "";
  std::string password;
  char buf[4096];
  // The answer carries no length, so reading goes on to the socket's end and line ends inside a
  // password are kept. The size can pass kMaxPassword by at most one buffer before the loop stops,
  // and the check below then rejects it.
  while (password.size() <= kMaxPassword && waitReadable(sock.get(), kWaitMs)) {
    ssize_t n = read(sock.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    password.append(buf, static_cast<size_t>(n));
  }
  if (password.size() > kMaxPassword) return "";
  return password;
}

// args[0] is the socket's name, args[1] the index, and the program starts at args[2]. Returns 2
// for bad arguments, 1 when no password came and 127 when the program cannot be started; on
// success it does not return.
int becomePassMain(const std::vector<std::string>& args) {
  std::optional<size_t> index = args.size() >= 3 ? parseIndex(args[1]) : std::nullopt;
  if (!index) {
    std::fprintf(stderr, "kestrane: %s takes NAME INDEX PROGRAM ARGS...\n", kBecomePassMode);
    return 2;
  }
  std::string password = askPassword(args[0], *index);
  if (password.empty()) {
    std::fprintf(stderr, "kestrane: no become password came for this job; zembo was not started\n");
    return 1;
  }
  // zembo is this process from here on: the password goes into the
  // environment the exec hands it.
  auto env = base::environment::current();
  env.set("ZEMBO_VAL_SUDO_PASS", password);
  std::fill(password.begin(), password.end(), '\0');
  std::vector<char*> argv;
  // The exec wants pointers to non-const characters but does not change them; they point into
  // `args`, which outlives the call.
  for (size_t i = 2; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  execvpe(argv[0], argv.data(), env.envp().data());
  std::fprintf(stderr, "kestrane: cannot start %s: %s\n", argv[0], base::errnoText(errno).c_str());
  return 127;
}

}  // namespace kestrane
