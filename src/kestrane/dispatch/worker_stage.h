// A fleet run spread over worker machines with GNU parallel's own
// distribution: the workers file is parallel's --sshloginfile, the script's
// directory goes to each worker once as a tar archive (--basefile), and so
// does a 0600 file of the values zembo reads from its environment and of the
// become passwords: parallel's --env would put them on the ssh command
// line, where every user of either machine can read them. Each job writes its
// outcome line into a file of its own that comes back with --return;
// --cleanup removes what was sent.
//
// The control side keeps the files in its private run directory ROOT
// (TMPDIR/kestrane-XXXXXX); a worker keeps them in ~/kestrane-XXXXXX, the same
// last component, which parallel's "/./" in a path puts in the login
// directory that remote jobs start in. A job on ":" (this machine) uses ROOT.
//
//   parallel ... --sshloginfile FILE --basefile TMPDIR/./kestrane-ab12cd/dir.tar
//            --basefile TMPDIR/./kestrane-ab12cd/env
//            --return TMPDIR/./kestrane-ab12cd/o-{#} --cleanup ...
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"

namespace kestrane {

struct workerStage {
  std::string workersFile;  // parallel's sshlogin format; ":" is this machine
  std::string root;         // the control side's run directory, absolute
  bool directory = false;   // a directory goes along (root/dir.tar)
  bool outcomes = false;    // each job's outcome line comes back (root/o-N)
  bool remote = true;       // the file names a machine other than ":"

  std::string parent() const;  // root without its last component
  std::string name() const;    // root's last component
};

// The directory zembo reads for these words, as it chooses it: the value of
// --dir, else none in the command form, else the script's directory.
std::optional<std::string> localDirOf(const std::vector<std::string>& zemboFlags,
                                      const std::vector<std::string>& commandArgs);

// The words with that directory's place taken by the unpacked copy that a job
// runs in: a --dir value becomes ".", the script path "./" and its file name.
struct stagedWords {
  std::vector<std::string> zemboFlags, commandArgs;
};
stagedWords wordsForStage(const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs);

// Whether a workers file names any machine other than ":" (this one), with
// or without a job count in front ("8/:"); blank lines and "#" comments name none.
bool namesRemoteWorker(const std::string& workersText);

// parallel's options for the workers, after its leading ones; without a
// remote worker nothing is sent (parallel would warn about each option).
std::vector<std::string> workerArgs(const workerStage& stage);

// The job's command line around `line`: finds the run's files where the job
// runs, reads the values, names the outcome file, unpacks the directory into
// a fresh temporary directory in the run directory, runs the line there and
// removes it, also when the job is ended by a signal.
std::string wrapJob(const workerStage& stage, const std::string& line);

// What a stopped run runs on every worker (parallel --nonall), where
// --cleanup does not come: it waits while the jobs' copies are there (they
// go when each job has ended), at most `waitTenths` tenths of a second,
// prints the outcome lines of the jobs that did not come back, and removes
// the worker's run directory with the values in it. On ":" it does nothing.
std::string sweepScript(const workerStage& stage, int waitTenths);

// The environment file: "export NAME=WORD" per variable, WORD quoted for bash,
// then "NAME=WORD" per variable of `unexported` (the become passwords: a job
// hands only its own host's to zembo).
std::string envFileText(const std::vector<std::pair<std::string, std::string>>& vars,
                        const std::vector<std::pair<std::string, std::string>>& unexported = {});

// The variables of `env`, the jobs' environment, that zembo reads or forwards
// (ZEMBO_*, LC_*), but not the outcome file, which each job names itself.
std::vector<std::pair<std::string, std::string>> forwardedEnvironment(const base::environment& env);

}  // namespace kestrane
