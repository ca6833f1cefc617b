// Running GNU parallel: the shell for its jobs, how it ends them, the
// variables the plan hands over, and its exit status.
#include "kestrane/dispatch/parallel_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/small_file.h"
#include "kestrane/dispatch/interrupt.h"

namespace kestrane {

namespace {

// bash from the search path, or empty when there is none.
std::string findBash(const base::environment& env) {
  std::string dirs(env.get("PATH").value_or(""));
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/bash";
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// parallel picks the shell for its jobs from its ancestry or SHELL and falls
// back to sh, which does not know the $'...' words; bash is asked for unless
// the caller chose a shell. Workers find it by name on their own search path.
void chooseJobShell(bool onWorkers, base::environment& env) {
  if (env.get("PARALLEL_SHELL")) return;
  std::string bash = onWorkers ? "bash" : findBash(env);
  if (!bash.empty()) env.set("PARALLEL_SHELL", bash);
}

// ANSIBLE_FORKS when it is a positive whole number, else 32.
std::string defaultJobs(const base::environment& env) {
  constexpr int kFleetJobs = 32;
  auto forks = env.get("ANSIBLE_FORKS");
  int n = 0;
  if (forks) {
    std::string_view text = *forks;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) n = 0;
  }
  return std::to_string(n > 0 ? n : kFleetJobs);
}

// The jobs that parallel ends (on an interrupt, or under a --timeout of the
// user's) get time to clean up: the sequence goes in front of what PARALLEL
// says, so that a --termseq of the user's there still wins. It goes through
// the environment so that parallel's command line stays as it is.
//
// The number of jobs at once goes the same way: a fleet runs 32 hosts at
// once, or Ansible's forks (ANSIBLE_FORKS) when set; a -j in PARALLEL comes
// after it and wins, and so does --jobs on the command line. On workers each
// worker keeps parallel's own default.
void chooseTermSequence(bool onWorkers, base::environment& env) {
  const std::string given(env.get("PARALLEL").value_or(""));
  std::string options = std::string("--termseq ") + kTermSequence;
  if (!onWorkers) options += " -j " + defaultJobs(env);
  if (!given.empty()) options += " " + given;
  env.set("PARALLEL", options);
}

base::maybeError writeFile(const std::string& path, const std::string& text) {
  constexpr mode_t kMode = 0666;
  if (base::writeNewFile(path, text, kMode, base::fileCreation::replaceContents)) {
    return base::error("cannot write " + path);
  }
  return std::nullopt;
}

}  // namespace

base::result<int> runParallel(const parallelPlan& plan, const base::environment& env,
                              const std::string& dir, const std::function<void(pid_t)>& started,
                              const parallelStreams& streams) {
  base::command cmd{.program = "parallel", .args = plan.args, .env = env, .ownProcessGroup = true};
  chooseJobShell(plan.workers.has_value(), *cmd.env);
  chooseTermSequence(plan.workers.has_value(), *cmd.env);
  if (plan.readsFiles()) {
    const std::string targets = dir + "/targets", lines = dir + "/lines";
    if (auto failed = writeFile(targets, plan.liveTargets)) return *failed;
    if (auto failed = writeFile(lines, plan.liveLines)) return *failed;
    cmd.args.insert(cmd.args.end(), {"::::", targets, "::::+", lines});
    if (!plan.liveMore.empty()) {
      const std::string more = dir + "/more";
      if (auto failed = writeFile(more, plan.liveMore)) return *failed;
      cmd.args.insert(cmd.args.end(), {"::::+", more});
    }
  }
  cmd.in = plan.input.empty() ? base::stdio::null() : base::stdio::text(plan.input);
  cmd.out = streams.out;
  cmd.err = streams.err;
  auto c = base::child::start(cmd);
  if (!c) return c.err();
  if (started) started(c->pid());
  auto status = c->wait();
  if (!status) return status.err();
  return status->passOn();
}

}  // namespace kestrane
