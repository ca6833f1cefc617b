// The outcome line, the one thing zembo and kestrane share at run time: a
// caller names a file in ZEMBO_OUTCOME_FILE, and each zembo run appends one
// JSON object on a line of its own under these keys (zembo/outcome.h shows
// one). kestrane sets the variable for its jobs and reads the lines back.
#pragma once

namespace base {

inline constexpr const char* kOutcomeFileVariable = "ZEMBO_OUTCOME_FILE";

inline constexpr const char* kOutcomeHostKey = "host";        // the host as given to zembo
inline constexpr const char* kOutcomeWordKey = "outcome";     // "ok", "command-failed", ...
inline constexpr const char* kOutcomeStatusKey = "status";    // zembo's exit status
inline constexpr const char* kOutcomeSignalKey = "signal";    // the ending signal, or null
inline constexpr const char* kOutcomeStartKey = "start";      // UTC, to the millisecond
inline constexpr const char* kOutcomeSecondsKey = "seconds";  // wall time
inline constexpr const char* kOutcomeStderrKey = "stderr";    // children's last stderr line

}  // namespace base
