// The shell text that a one-connection run gives the host: everything the
// default path does in several ssh calls, done by one remote shell. It makes
// the work directory (mktemp -d, or takes the named one), receives the
// archive from its standard input, places the helpers, runs the command and
// removes what it made, however the command ends; the command's standard
// input is what follows the archive.
//
// The archive arrives in frames, each "<length>\n" and that many bytes, read
// as one whole block by `dd`, which reads no byte beyond it; "0\n" ends the
// archive. So the host never reads into the command's input, and a stream
// that breaks off before "0\n" never runs the command. A run without a
// directory has no frames: its command reads the stream from its start (the
// client sends its input only once the command was accepted, so a frame to
// wait for would cost a round trip).
//
// The shell reports on its standard error in records (zembo/one_session/session_records.h):
//   s <pid> [<dir>]        started: its process id (its session's group) and the work directory
//                          (none with inlineDecode)
//   f w <status>           mktemp failed
//   f t r<n> t<n>          the transfer failed: the frame reader's and tar's statuses
//   f h <status> <label>   placing a helper failed
//   f a <status>           giving the sudo user access failed
//   r                      the command starts
//   e <status>             the command ended and what the run made is gone
#pragma once

#include <string>
#include <vector>

namespace zembo {

struct sessionPlan {
  std::string token;         // the run's random record token, hex
  bool directory = false;    // an archive comes and the command runs inside the directory
  std::string remoteDir;     // the directory the user named; empty: mktemp -d
  bool removeDir = true;     // the directory goes at the end (a fresh one, not kept)
  bool askpass = false;      // an askpass helper is placed, holding LC_SUDO_PASS
  std::string decodeHelper;  // its text
  // No file is placed: without a directory or sudo the session's own shell
  // decodes the forwarded values, as the decode-env helper for a host
  // reached over ssh would (its forwarding check included), and execs the
  // command, so that the host makes and removes nothing.
  bool inlineDecode = false;
  bool sudo = false;
  std::string sudoUser;                // empty: root
  std::vector<std::string> sudoFlags;  // given to sudo ahead of -u
  bool grantUserAccess = false;        // setfacl for sudoUser on the directory
  std::string command;                 // the user's command line
};

// The decode-env helper of a run without sudo: the function that
// inlineDecode puts in the session's shell, in a file of its own, run with
// the command as its one argument.
std::string sessionDecodeHelper();

// The text for `sh -c`, one line.
std::string sessionScript(const sessionPlan& plan);

// The step that runs the command, as the text shows it, "$d" being the work
// directory: cd "$d" && [SUDO_ASKPASS="$d/.zembo-askpass" sudo -E -A |sudo -E ]
// [<flags> ][-u <user> ]"$d/.zembo-decode-env" '<command>'. Without a directory
// there is no cd; with inlineDecode it is '<command>' alone.
std::string sessionCommandStep(const sessionPlan& plan);

// What zembo runs over a fresh connection when a run's shell did not confirm
// its end: it ends the process group of the shell with process id `pid` when
// that process still carries the token in its arguments (TERM, up to two
// seconds, then KILL), then removes `dir` unless it is empty.
std::string sessionCleanupScript(const std::string& token, const std::string& pid,
                                 const std::string& dir);

// The frame header of `length` archive bytes: "<length>\n".
std::string frameHeader(size_t length);

}  // namespace zembo
