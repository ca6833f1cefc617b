// The outcome of a run: the facts gathered while it goes, their
// classification, and the one appended line. nlohmann-json stays here.
#include "zembo/outcome/outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/outcome_contract.h"
#include "base/unique_fd.h"
#include "base/utc_time.h"

namespace zembo {

namespace {

// Looked for both in noted lines and in an error's message, since captured output may reach
// classifyOutcome only through the latter.
constexpr std::string_view kRefusedMark = "Permission denied";

bool isHostStage(runStage stage) {
  return stage == runStage::workDir || stage == runStage::transfer || stage == runStage::helpers ||
         stage == runStage::command;
}

std::string failedStepName(runStage stage) {
  switch (stage) {
    case runStage::environment:
      return "env-failed";
    case runStage::before:
      return "before-failed";
    case runStage::transfer:
    case runStage::helpers:
      return "transfer-failed";
    case runStage::command:
      // `setup` and `workDir` end up here: they have no word of their own.
      return "command-failed";
    default:
      return "error";
  }
}

// A message may end with a child's captured output over several lines.
std::string lastLineOf(const std::string& text) {
  // Line feeds at the end are skipped first. For "a\nb\n", `end` is 2 and `start` is 1, so one
  // byte from position 2 is taken: "b". A text of nothing but line feeds gives an empty string.
  size_t end = text.find_last_not_of("\n");
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// Appends the line to a regular file (made when missing). Opening does not
// block, so a FIFO at the name cannot hang the run after its command; it and
// anything else that is not a regular file is left alone.
std::optional<std::string> appendOutcomeLine(const std::string& path, const std::string& line) {
  // The mode 0600 counts only when the file is made here; an existing one keeps its own. O_NOCTTY
  // keeps a terminal at that name from becoming the controlling one.
  base::uniqueFd fd(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::strerror(errno);
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the file written even if the
  // name changes hands in between.
  if (::fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // With O_APPEND the kernel picks the end of the file at the write itself, so the whole line goes
  // in one call. A short write is reported, not continued; the part already written stays in the
  // file.
  ssize_t n = ::write(fd.get(), line.data(), line.size());
  if (n < 0) return std::strerror(errno);
  if (n != static_cast<ssize_t>(line.size())) return "short write";
  return std::nullopt;
}

// ssh's messages end with "\r\n" when its output went through a terminal or
// into a captured text; the field holds the line without its end.
std::string withoutLineEnd(const std::string& line) {
  size_t end = line.find_last_not_of("\r\n");
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

}  // namespace

const std::string& outcomeFilePath() {
  // Read once, at the first call; a later change of the environment has no effect, and the
  // returned reference stays good.
  static const std::string path = [] {
    const char* value = std::getenv(base::kOutcomeFileVariable);
    return std::string(value ? value : "");
  }();
  return path;
}

bool outcomeWanted() { return !outcomeFilePath().empty(); }

std::optional<unsigned long> outcomeJob() {
  // Two lookups: the first variable holds the name of a second, which holds the number. With
  // ZEMBO_OUTCOME_JOB=ZEMBO_TEST_SEQ and ZEMBO_TEST_SEQ=3 the result is 3.
  const char* name = std::getenv(base::kOutcomeJobVariable);
  const char* value = name && *name ? std::getenv(name) : nullptr;
  if (value == nullptr) return std::nullopt;
  const std::string_view text = value;
  // Eighteen digits stay below 2^63, so std::stoul cannot overflow a 64-bit unsigned long and
  // throw. The digit check also refuses signs and blanks, which std::stoul would accept.
  constexpr size_t kMostDigits = 18;
  if (text.empty() || text.size() > kMostDigits ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoul(std::string(text));
}

void runRecord::enterStage(runStage stage) {
  std::lock_guard<std::mutex> lock(mu_);
  // Looks at the step being left, so it must come before the assignment. From `environment` to
  // `workDir` the host is not yet reached; from `workDir` to `transfer` it is.
  if (isHostStage(facts_.stage)) facts_.hostReached = true;
  facts_.stage = stage;
}

void runRecord::noteRemote(bool remote) {
  std::lock_guard<std::mutex> lock(mu_);
  facts_.remote = remote;
}

void runRecord::noteRunEnd(runEnd end) {
  std::lock_guard<std::mutex> lock(mu_);
  facts_.end = end;
}

bool runRecord::hostWasReached() const {
  std::lock_guard<std::mutex> lock(mu_);
  return facts_.hostReached;
}

void runRecord::noteConnectionLost() {
  std::lock_guard<std::mutex> lock(mu_);
  facts_.connectionLost = true;
}

void runRecord::noteStderrLine(std::string_view line) {
  // `outcomeWanted_` is const, so it can be read before taking the lock.
  if (!outcomeWanted_) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Once the host is reached, the same words may come from the user's command and say nothing
  // about ssh's login.
  if (isHostStage(facts_.stage) && !facts_.hostReached &&
      line.find(kRefusedMark) != std::string::npos) {
    facts_.permissionDenied = true;
  }
  // Blank lines do not replace the last useful one. The assignment copies the text, so the caller
  // may reuse its buffer.
  if (line.find_first_not_of(" \t\r") != std::string_view::npos) lastStderrLine_ = line;
}

std::function<void(std::string_view)> runRecord::stderrLineNote() {
  if (!outcomeWanted_) return {};
  // The function holds `this`: the record must outlive each sink that was given it.
  return [this](std::string_view line) { noteStderrLine(line); };
}

outcomeFacts runRecord::facts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return facts_;
}

std::string runRecord::lastStderrLine() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastStderrLine_;
}

std::string classifyOutcome(const outcomeFacts& facts, const base::maybeError& failed) {
  // A stop from outside comes before everything else, even before success: a run interrupted in
  // its last cleanup has no error but is still "interrupted".
  if (facts.end == runEnd::timedOut) return "timeout";
  if (facts.end == runEnd::interrupted) return "interrupted";
  if (!failed) return "ok";
  const auto& status = failed->childStatus();
  // ssh exits with 255 for its own failures, but a remote command can exit with 255 too. Only
  // before the first host step has succeeded, and only through ssh, is the code read as ssh's.
  const bool firstContact = facts.remote && isHostStage(facts.stage) && !facts.hostReached;
  if (firstContact && status && !status->signaled && status->code == 255) {
    const bool refused =
        facts.permissionDenied || failed->message().find(kRefusedMark) != std::string::npos;
    return refused ? "auth" : "unreachable";
  }
  // Must precede the names by step, or a connection lost during the command would be called
  // "command-failed".
  if (facts.connectionLost) return "connection-lost";
  if (facts.stage == runStage::command && status && status->signaled) return "signal";
  // Without a child's status there is no exit of the command to report, for example when ssh could
  // not be started.
  if (facts.stage == runStage::command && !status) return "error";
  return failedStepName(facts.stage);
}

std::string outcomeLine(const std::string& host, const std::string& outcome,
                        const base::maybeError& failed, const std::string& start, double seconds,
                        const std::string& lastStderrLine, std::optional<unsigned long> job) {
  using nlohmann::json;
  const auto* status = failed && failed->childStatus() ? &*failed->childStatus() : nullptr;
  // The order here does not matter: the JSON object sorts its keys. The status is 0 without an
  // error and 1 for an error without a child's status. Seconds are rounded to thousandths: 1.23456
  // becomes 1235.06, is cut to 1235 and gives 1.235.
  json line = {
      {base::kOutcomeHostKey, host},
      {base::kOutcomeWordKey, outcome},
      {base::kOutcomeStatusKey, !failed  ? 0
                                : status ? status->passOn()
                                         : 1},
      {base::kOutcomeSignalKey, status && status->signaled ? json(status->signal) : json(nullptr)},
      {base::kOutcomeStartKey, start},
      {base::kOutcomeSecondsKey,
       static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000},
      {base::kOutcomeStderrKey, withoutLineEnd(lastStderrLine)},
  };
  if (job) line[base::kOutcomeJobKey] = *job;
  // Indent -1 keeps the object on one line. `replace` puts U+FFFD for bytes that are not valid
  // UTF-8, where the default handler would throw.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void writeOutcome(const runRecord& record, const std::string& host, const base::maybeError& failed,
                  std::chrono::system_clock::time_point start, double seconds) {
  if (!outcomeWanted()) return;
  std::string last = record.lastStderrLine();
  // With nothing noted from a child, the error's own message fills the field; a successful silent
  // run leaves it empty.
  if (last.empty() && failed) last = "zembo: " + lastLineOf(failed->message());
  std::string line = outcomeLine(host, classifyOutcome(record.facts(), failed), failed,
                                 base::utcTimestamp(start), seconds, last, outcomeJob());
  const std::string& path = outcomeFilePath();
  // A failure here ends in the warning alone; the caller is not told and the run's result stays as
  // it is.
  if (auto problem = appendOutcomeLine(path, line)) {
    std::cerr << "zembo: warning: cannot write the outcome to " << path << ": " << *problem << "\n";
  }
}

}  // namespace zembo
