// The words, options and job lines of a run on workers.
#include "kestrane/dispatch/worker_stage.h"

#include <algorithm>

#include "base/outcome_contract.h"
#include "base/path.h"
#include "kestrane/dispatch/bash_word.h"

namespace kestrane {

namespace {

// substr clamps its count to the text's length, so a text shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The value a --dir word sets by itself ("--dir=x", "-d=x", "-dx"), if any.
std::optional<std::string> attachedDir(const std::string& word) {
  if (startsWith(word, "--dir=")) return word.substr(6);
  if (startsWith(word, "-d=")) return word.substr(3);
  // Comes after the "-d=" test, since "-d=x" would otherwise give "=x". A bare "-d" sets nothing
  // by itself and is left to takesDirNext, and "-d-x" is not taken as a directory.
  if (startsWith(word, "-d") && word.size() > 2 && word[2] != '-') return word.substr(2);
  return std::nullopt;
}

bool takesDirNext(const std::string& word) { return word == "--dir" || word == "-d"; }

// A path in `root/./name/file` form, which parallel places below the login
// directory of a worker and below `root`'s parent here.
std::string transferPath(const workerStage& stage, const std::string& file) {
  return stage.parent() + "/./" + stage.name() + "/" + file;
}

}  // namespace

std::string workerStage::parent() const { return base::dirName(root); }
std::string workerStage::name() const { return base::baseName(root); }

std::optional<std::string> localDirOf(const std::vector<std::string>& zemboFlags,
                                      const std::vector<std::string>& commandArgs) {
  std::optional<std::string> dir;
  for (size_t i = 0; i < zemboFlags.size(); ++i) {
    // The next word is consumed whatever it looks like, and a later directory replaces an earlier
    // one: "-d a -d b" gives "b". A "--dir" with no word after it sets nothing.
    if (takesDirNext(zemboFlags[i]) && i + 1 < zemboFlags.size()) {
      dir = zemboFlags[++i];
    } else if (auto attached = attachedDir(zemboFlags[i])) {
      dir = attached;
    }
  }
  if (dir) return dir;
  if (std::find(commandArgs.begin(), commandArgs.end(), "--") != commandArgs.end()) return dir;
  // A "--" counts anywhere in the flags, even as another option's value: {"-E", "--"} before
  // "run.sh" gives no directory.
  if (std::find(zemboFlags.begin(), zemboFlags.end(), "--") != zemboFlags.end()) return dir;
  if (commandArgs.empty()) return std::string(".");
  return base::dirName(commandArgs.front());
}

stagedWords wordsForStage(const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs) {
  stagedWords out{zemboFlags, commandArgs};
  bool hasDir = false;
  for (size_t i = 0; i < out.zemboFlags.size(); ++i) {
    std::string& word = out.zemboFlags[i];
    // Walks the flags as localDirOf does, so both agree on which words are options and which are
    // values. Unlike there, each occurrence is handled, not just the last one.
    if (takesDirNext(word) && i + 1 < out.zemboFlags.size()) {
      out.zemboFlags[++i].assign(1, '.');
      hasDir = true;
    } else if (attachedDir(word)) {
      // Cuts off as many characters as the value has and keeps the spelling in front: "--dir=site"
      // has 10, less 4 leaves "--dir=", which becomes "--dir=.".
      word = word.substr(0, word.size() - attachedDir(word)->size()) + ".";
      hasDir = true;
    }
  }
  // Once a --dir word is present, the script path stays as given.
  if (!hasDir && !out.commandArgs.empty() && out.commandArgs.front() != "--") {
    out.commandArgs.front() = "./" + base::baseName(out.commandArgs.front());
  }
  return out;
}

bool namesRemoteWorker(const std::string& workersText) {
  size_t start = 0;
  while (start < workersText.size()) {
    size_t end = workersText.find('\n', start);
    // A last line without a newline ends at the text's end; start then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = workersText.size();
    std::string line = workersText.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    size_t slash = line.find('/');
    // True when only digits stand before the first slash: "4/deploy@w2" is cut to "deploy@w2" and
    // "8/:" to ":". A slash at the very front is no count, so that line stays whole.
    if (slash != std::string::npos && slash > 0 && line.find_first_not_of("0123456789") == slash) {
      line = line.substr(slash + 1);
    }
    if (line != ":") return true;
  }
  return false;
}

std::vector<std::string> workerArgs(const workerStage& stage) {
  std::vector<std::string> args = {"--sshloginfile", stage.workersFile};
  if (!stage.remote) return args;
  if (stage.directory) args.insert(args.end(), {"--basefile", transferPath(stage, "dir.tar")});
  args.insert(args.end(), {"--basefile", transferPath(stage, "env")});
  // parallel replaces {#} with the job's sequence number, the same number that wrapJob's shell
  // text reads as $PARALLEL_SEQ, so both sides name one file.
  if (stage.outcomes) args.insert(args.end(), {"--return", transferPath(stage, "o-{#}")});
  args.push_back("--cleanup");
  return args;
}

// The steps are chained with &&, so `line` runs only after the values are read and, with a
// directory, the copy is unpacked and entered. The exit status is kept in s before rm can
// overwrite $?, so parallel sees how the line ended. On a signal the trap exits with 143, which is
// 128 plus 15 for TERM, and uses it for HUP and INT too.
std::string wrapJob(const workerStage& stage, const std::string& line) {
  // PARALLEL_SSHLOGIN is ":" for a job on this machine; a remote job starts
  // in the login directory that holds the sent files.
  std::string job = "if [ \"$PARALLEL_SSHLOGIN\" = : ]; then k=" + shellWord(stage.root) +
                    "; else k=\"$PWD\"/" + shellWord(stage.name()) + "; fi; . \"$k/env\"";
  if (stage.outcomes)
    job += " && export " + std::string(base::kOutcomeFileVariable) + "=\"$k/o-$PARALLEL_SEQ\"";
  if (!stage.directory) return job + " && { " + line + "; }";
  // The copy lives in the run's directory, so that what removes that removes
  // a copy left behind too; a job ended by a signal (parallel ends the job's
  // process group) still removes it, once zembo has ended.
  return job + " && d=$(mktemp -d \"$k/w-XXXXXX\") && trap 'rm -rf \"$d\"; exit 143' HUP INT TERM" +
         " && tar -xf \"$k/dir.tar\" -C \"$d\" && cd \"$d\" && { " + line +
         "; }; s=$?; rm -rf \"$d\"; exit $s";
}

// The copies are looked for before each sleep of 0.1 seconds, so a worker without any goes on at
// once; waitTenths of 50 allows about five seconds of sleeping. The outcome files must be printed
// before rm, as they lie in the directory it removes.
std::string sweepScript(const workerStage& stage, int waitTenths) {
  return "[ \"$PARALLEL_SSHLOGIN\" != : ] || exit 0; k=" + shellWord(stage.name()) +
         "; i=0; while [ $i -lt " + std::to_string(waitTenths) +
         " ] && [ -n \"$(ls -d \"$k\"/w-* 2>/dev/null)\" ]; do sleep 0.1; i=$((i+1)); done;"
         " cat \"$k\"/o-* 2>/dev/null; rm -rf \"$k\"";
}

// Names are written unquoted, so they must be valid shell names; forwardedEnvironment lets only
// such names through.
std::string envFileText(const std::vector<std::pair<std::string, std::string>>& vars,
                        const std::vector<std::pair<std::string, std::string>>& unexported) {
  std::string text;
  for (const auto& [name, value] : vars) text += "export " + name + "=" + shellWord(value) + "\n";
  for (const auto& [name, value] : unexported) text += name + "=" + shellWord(value) + "\n";
  return text;
}

std::vector<std::pair<std::string, std::string>> forwardedEnvironment(
    const base::environment& env) {
  std::vector<std::pair<std::string, std::string>> vars;
  for (const std::string& e : env.entries()) {
    std::string_view entry = e;
    // Splits at the first "=", so a value may hold more of them: "ZEMBO_X=a=b" gives "a=b".
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    // wrapJob sets this variable only when outcomes are wanted. A forwarded value would stay in
    // force in the other runs.
    if (name == base::kOutcomeFileVariable) continue;
    // Either prefix also rules out an empty name and one that starts with a digit, which the
    // character check below would let pass.
    if (!startsWith(name, "ZEMBO_") && !startsWith(name, "LC_")) continue;
    // Only names bash can export.
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
        std::string_view::npos) {
      continue;
    }
    vars.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
  }
  return vars;
}

}  // namespace kestrane
