// The outcome line, the one thing zembo and kestrane share at run time: a
// caller names a file in ZEMBO_OUTCOME_FILE, and each zembo run appends one
// JSON object on a line of its own under these keys (zembo/outcome/outcome.h shows
// one). kestrane sets the variable for its jobs and reads the lines back.
#pragma once

namespace base {

inline constexpr const char* kOutcomeFileVariable = "ZEMBO_OUTCOME_FILE";
// The name of the variable that numbers the caller's jobs, when the caller
// sets this one (kestrane names GNU parallel's PARALLEL_SEQ): while that
// variable holds a whole number, the line carries it under kOutcomeJobKey,
// so that a caller can tell apart two runs on one host.
inline constexpr const char* kOutcomeJobVariable = "ZEMBO_OUTCOME_JOB";

inline constexpr const char* kOutcomeHostKey = "host";        // the host as given to zembo
inline constexpr const char* kOutcomeWordKey = "outcome";     // "ok", "command-failed", ...
inline constexpr const char* kOutcomeStatusKey = "status";    // zembo's exit status
inline constexpr const char* kOutcomeSignalKey = "signal";    // the ending signal, or null
inline constexpr const char* kOutcomeStartKey = "start";      // UTC, to the millisecond
inline constexpr const char* kOutcomeSecondsKey = "seconds";  // wall time
inline constexpr const char* kOutcomeStderrKey = "stderr";    // children's last stderr line
inline constexpr const char* kOutcomeJobKey = "job";          // the job's number, where named

}  // namespace base
