/*
 * Finds the processes of a shared ssh connection by the title they show in /proc and ends them in
 * stages. The process ids are collected once; each later stage works on those that outlived the
 * one before.
 */
#include "zembo/stops/master_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zembo {

namespace {

constexpr int kStepMs = 50;
constexpr int kWaitMs = 1000;

// The process's command line; what was read so far when it ends meanwhile
// (a read of a process that just went fails with ESRCH).
std::string readCmdline(const std::string& pidDir) {
  std::string text;
  const int fd = ::open((pidDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  // An empty text matches no master, so a process that has already gone is passed over.
  if (fd < 0) return text;
  char buf[512];
  ssize_t n;
  while (text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool ours(const std::string& pidDir) {
  struct stat st;
  return ::stat(pidDir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Waits until none of pids lives, at most kWaitMs; the ones still there.
std::vector<pid_t> stillThere(std::vector<pid_t> pids) {
  // Twenty sleeps of 50 ms and 21 checks: the round at 1000 ms checks once more and does not
  // sleep. An empty list returns at once.
  for (int waited = 0; waited <= kWaitMs; waited += kStepMs) {
    // Signal 0 delivers nothing and only tests whether the process can be signalled; any failure
    // counts as gone.
    std::erase_if(pids, [](pid_t pid) { return ::kill(pid, 0) != 0; });
    if (pids.empty() || waited == kWaitMs) break;
    ::usleep(kStepMs * 1000);
  }
  return pids;
}

}  // namespace

bool isMasterCommandLine(std::string_view cmdline, const std::string& socketPath) {
  while (!cmdline.empty() && cmdline.back() == '\0') cmdline.remove_suffix(1);
  // The whole text must be equal, so a socket ".../s" does not match ".../s2". NULs between
  // arguments stay in and rule out an ordinary ssh command line.
  return cmdline == "ssh: " + socketPath + " [mux]";
}

std::vector<pid_t> masterProcesses(const std::string& socketPath) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not process ids: "self" yields 0, and a name with anything after its
    // digits stops short of its end.
    if (pid <= 0 || *end != '\0') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (ours(dir) && isMasterCommandLine(readCmdline(dir), socketPath)) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

void endMasterProcesses(const std::string& socketPath) {
  // The first wait comes before any signal, for masters already on their way out.
  std::vector<pid_t> left = stillThere(masterProcesses(socketPath));
  for (pid_t pid : left) ::kill(pid, SIGTERM);
  left = stillThere(left);
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace zembo
