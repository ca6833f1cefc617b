// The outcome line of a run, for a caller that names a file in
// ZEMBO_OUTCOME_FILE: where the run stopped, its exit status or signal, its
// wall time and the last line its children wrote on standard error. Without
// the variable nothing here has any effect.
//
//   {"host":"web1","outcome":"command-failed","seconds":1.204,"signal":null,
//    "start":"2026-01-01T12:00:00.250Z","status":3,"stderr":"E: disk full"}
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zembo {

// The steps of a run in their order; a failure is named after the step it
// stopped in. `workDir`, `transfer`, `helpers` and `command` act on the host.
enum class runStage { setup, environment, before, workDir, transfer, helpers, command };

// The variable's value, or empty when it is unset or empty.
const std::string& outcomeFilePath();
bool outcomeWanted();

// How a run was ended from outside, when it was (zembo/stops/run_stop.h).
enum class runEnd { own, timedOut, interrupted };

// What the run came to, from the facts the run leaves behind.
struct outcomeFacts {
  runStage stage = runStage::setup;
  bool hostReached = false;       // a host step before this one succeeded
  bool remote = false;            // the host is reached through ssh
  bool permissionDenied = false;  // ssh said so on the first contact
  runEnd end = runEnd::own;
  bool connectionLost = false;
};
std::string classifyOutcome(const outcomeFacts& facts, const base::maybeError& failed);

// What one run has seen so far, noted by its steps as they go and read once
// at its end. Safe to use from the threads that copy a child's lines.
class runRecord {
 public:
  // With outcomeWanted false no line is kept and no sink needs to copy them.
  explicit runRecord(bool outcomeWanted) : outcomeWanted_(outcomeWanted) {}

  // Marks the start of a step. Leaving a host step means the host was reached.
  void enterStage(runStage stage);

  // Whether the host is reached through ssh; told once the run knows.
  void noteRemote(bool remote);

  // A line that a child wrote on standard error, its line end removed.
  void noteStderrLine(std::string_view line);

  // What to give a standard-error sink: notes each line here while the run
  // records its outcome, empty otherwise.
  std::function<void(std::string_view)> stderrLineNote();

  void noteRunEnd(runEnd end);

  // Whether a host step of the run has succeeded so far.
  bool hostWasReached() const;

  // The connection to the host broke after the host had been reached.
  void noteConnectionLost();

  outcomeFacts facts() const;
  std::string lastStderrLine() const;

 private:
  const bool outcomeWanted_;
  mutable std::mutex mu_;
  outcomeFacts facts_;
  std::string lastStderrLine_;
};

// The JSON line, with its line end; `start` is the UTC time the run began.
// A `job` number (see base/outcome_contract.h) goes in where there is one.
std::string outcomeLine(const std::string& host, const std::string& outcome,
                        const base::maybeError& failed, const std::string& start, double seconds,
                        const std::string& lastStderrLine,
                        std::optional<unsigned long> job = std::nullopt);

// The number the variable named by ZEMBO_OUTCOME_JOB holds: nothing when
// either is unset, or the value is not a whole number.
std::optional<unsigned long> outcomeJob();

// Appends the line of this run with one write; the last act of a run. A file
// that cannot be written gives a warning on standard error.
void writeOutcome(const runRecord& record, const std::string& host, const base::maybeError& failed,
                  std::chrono::system_clock::time_point start, double seconds);

}  // namespace zembo
