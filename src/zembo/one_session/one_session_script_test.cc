/*
 * Most of these tests run the text of sessionScript for real: commandPlan gives a small plan, a
 * test changes its fields, and runHere hands the script to a shell with the given bytes as
 * standard input. The standard error that comes back goes through sessionRecords, so that a test
 * can check the command's own output and the shell's records apart. Runs with a directory get
 * their input from archiveOfOneFile and framed. Where busybox can be used, two tests repeat their
 * runs under its shell and applets. The last two tests compare script text and run nothing.
 */
#include "zembo/one_session/one_session_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/process.h"
#include "zembo/helpers/helpers.h"
#include "zembo/inputs/env_value.h"
#include "zembo/one_session/session_records.h"

namespace {

// What one run left behind, with standard error already split in two.
struct session {
  // Here err is what remains of standard error once the records are taken out.
  std::string out, err;
  // The records in the order they came, each without its mark, token and line end, e.g. "e 0".
  std::vector<std::string> records;
  base::exitStatus status;
};

// The host's shell run here, `input` as its standard input: by the local sh,
// or by the program and arguments of `shell` (e.g. env PATH=... DIR/sh).
session runHere(const zembo::sessionPlan& plan, const std::string& input,
                std::vector<std::string> shell = {"sh"},
                std::optional<base::environment> env = std::nullopt) {
  base::command cmd{.program = shell[0], .args = {shell.begin() + 1, shell.end()}};
  cmd.env = std::move(env);
  cmd.args.push_back("-c");
  // The whole script is the one argument after -c, which leaves standard input free for the frames
  // and the command's input.
  cmd.args.push_back(zembo::sessionScript(plan));
  cmd.in = base::stdio::text(input);
  cmd.out = base::stdio::capture();
  cmd.err = base::stdio::capture();
  auto c = base::child::start(cmd);
  EXPECT_TRUE(c.ok());
  session s;
  auto status = c->wait();
  s.status = *status;
  s.out = c->capturedStdout();
  // The splitter must be given the plan's own token: records written under another one would stay
  // in err as data.
  zembo::sessionRecords split(
      plan.token, [&](std::string_view d) { s.err.append(d); },
      [&](std::string_view r) { s.records.emplace_back(r); });
  split.feed(c->capturedStderr());
  // Hands over a record that broke off at the end of the stream, which would otherwise be missing
  // from err.
  split.finish();
  return s;
}

// Neither directory nor inlineDecode is set, so the script reads no frames but still makes a fresh
// directory for the decode helper and removes it at the end.
zembo::sessionPlan commandPlan(const std::string& command) {
  return {
      .token = "zembo-0123", .decodeHelper = std::string(zembo::kDecodeHelper), .command = command};
}

TEST(SessionScript, WithoutADirectoryTheCommandReadsTheWholeStream) {
  // The length 15 is given because the literal holds a null byte, at which a plain conversion
  // would stop. The leading "0\n" looks like an end frame, so a frame reader running here by
  // mistake would swallow it and the output would differ.
  const std::string bytes = std::string("0\nline\n\0binary\xff", 15) + "0\n" + "no newline";
  session s = runHere(commandPlan("cat"), bytes);
  EXPECT_EQ(s.out, bytes);
  EXPECT_TRUE(s.status.success());
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[0].substr(0, 2), "s ");
  EXPECT_EQ(s.records[1], "r");
  EXPECT_EQ(s.records[2], "e 0");
}

// A directory of busybox's applets, the one program of a busybox host.
class busyboxHost {
 public:
  // Every early return leaves ready_ false, and the tests then go on with the local sh alone.
  busyboxHost() {
    char pattern[] = "/tmp/zembo-test-busybox-XXXXXX";
    // The access check comes first, so that no directory is made where busybox is missing. mkdtemp
    // writes the final name into pattern, which therefore has to be a writable array.
    if (::access(kBusybox, X_OK) != 0 || ::mkdtemp(pattern) == nullptr) return;
    // Set as soon as the directory exists, so that the destructor removes it even when a later
    // step fails.
    dir_ = pattern;
    base::command list{.program = kBusybox, .args = {"--list"}};
    list.out = base::stdio::capture();
    auto c = base::child::start(list);
    if (!c.ok() || !c->wait().ok()) return;
    std::istringstream applets(c->capturedStdout());
    for (std::string applet; std::getline(applets, applet);)
      if (::symlink(kBusybox, (dir_ + "/" + applet).c_str()) != 0) return;
    ready_ = true;
  }
  ~busyboxHost() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }
  // PATH names the applet directory alone, so the script's dd, tar and base64 are busybox's and
  // never fall back to the local tools.
  std::vector<std::string> shell() const { return {"env", "PATH=" + dir_, dir_ + "/sh"}; }

 private:
  static constexpr const char* kBusybox = "/usr/bin/busybox";
  std::string dir_;
  bool ready_ = false;
};

// The archive of a directory holding file.txt, by the local tar.
std::string archiveOfOneFile(const std::string& text) {
  char pattern[] = "/tmp/zembo-test-src-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "";
  const std::string dir = pattern;
  { std::ofstream(dir + "/file.txt") << text; }
  // The stream above is a temporary, closed at the end of its statement, so the text is on disk
  // before tar reads it. With -C and "." the names are relative and unpack straight into the work
  // directory.
  base::command tar{.program = "tar", .args = {"cf", "-", "-C", dir, "."}};
  tar.out = base::stdio::capture();
  // Stays empty when tar cannot be started or waited for.
  std::string bytes;
  auto c = base::child::start(tar);
  if (c.ok() && c->wait().ok()) bytes = c->capturedStdout();
  std::filesystem::remove_all(dir);
  return bytes;
}

// The archive in frames of at most `size` bytes, then the end frame.
std::string framed(const std::string& archive, size_t size) {
  // With size 1000, an archive of 10240 bytes becomes ten frames of 1000, one of 240 and the end
  // frame "0\n". An empty archive gives the end frame alone.
  std::string s;
  for (size_t at = 0; at < archive.size(); at += size)
    s += zembo::frameHeader(std::min(size, archive.size() - at)) + archive.substr(at, size);
  return s + zembo::frameHeader(0);
}

// Under the local sh and tools and under busybox's, whose `head -c` reads
// ahead of its count on a pipe: the frames are read exactly, with and without
// a directory, and the command gets every byte after them.
TEST(SessionScript, TheInputAfterTheFramesIsTheCommandsUnderEitherHost) {
  busyboxHost box;
  const std::string input = std::string("after\n\0the archive\xff", 19) + "0\n" + "no newline";
  const std::string archive = archiveOfOneFile("data\n");
  ASSERT_FALSE(archive.empty());
  std::vector<std::pair<std::string, std::vector<std::string>>> hosts = {{"sh", {"sh"}}};
  if (box.ready()) hosts.push_back({"busybox", box.shell()});
  for (const auto& [name, shell] : hosts) {
    zembo::sessionPlan plain = commandPlan("cat");
    session s = runHere(plain, input, shell);
    EXPECT_EQ(s.out, input) << name;
    EXPECT_TRUE(s.status.success()) << name << ": " << s.err;

    // The first cat proves that the archive was unpacked where the command runs, the second prints
    // whatever the frame reader left on standard input.
    zembo::sessionPlan withDir = commandPlan("cat file.txt; cat");
    withDir.directory = true;
    s = runHere(withDir, framed(archive, 1000) + input, shell);
    EXPECT_EQ(s.out, "data\n" + input) << name;
    EXPECT_TRUE(s.status.success()) << name << ": " << s.err;
    ASSERT_FALSE(s.records.empty()) << name;
    EXPECT_EQ(s.records.back(), "e 0") << name;
  }
  // The skip stands at the end because it leaves the test: placed earlier, the local sh would not
  // be tried either.
  if (!box.ready()) GTEST_SKIP() << "busybox is not installed: only the local sh was tried";
}

// Without a directory or sudo the session's shell decodes the values itself:
// the command sees the environment that the decode-env helper gives it
// (line breaks, "=", the empty value, a value not ours, trailing line breaks
// lost alike), and a host that dropped the values is refused alike, while
// the host is left with no directory of the run's.
TEST(SessionScript, TheInlineDecodeGivesTheCommandWhatTheHelperGives) {
  busyboxHost box;
  std::vector<std::pair<std::string, std::vector<std::string>>> hosts = {{"sh", {"sh"}}};
  if (box.ready()) hosts.push_back({"busybox", box.shell()});
  base::environment env = base::environment::current();
  env.set("LC_ZEMBO_HOST", zembo::encodeEnvValue("web1"));
  env.set("LC_ZEMBO_ARGS", zembo::encodeEnvValue(""));
  // The two line breaks at the end are lost in the shell's command substitution, so the expected
  // text below ends at $x.
  env.set("LC_FOO", zembo::encodeEnvValue("a=b\nsecond line 'q' \"dq\" $x\n\n"));
  std::string everyByte;
  // Starts at 1 because an environment value cannot hold a null byte.
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  env.set("LC_BYTES", zembo::encodeEnvValue(everyByte));
  // 702 bytes encode to 936 characters, within the 1024 that the shell decodes by itself.
  env.set("LC_LONG", zembo::encodeEnvValue(std::string(700, 'x') + "\xc3\xbc"));
  // 2001 bytes encode to 2668 characters, beyond 1024, so this value takes the way through tr and
  // base64.
  env.set("LC_LONGER", zembo::encodeEnvValue(std::string(2000, 'y') + "\n"));
  // One, two and three bytes end in two, one and no "=", the three endings that padded base64 can
  // have.
  for (const char* padding : {"a", "ab", "abc"})
    env.set(std::string("LC_PAD_") + padding, zembo::encodeEnvValue(padding));
  env.set("LC_PLAIN", "not ours");
  // A value that decodes to an encoded-looking text, and a word of another
  // value that names it again: decoded once.
  env.set("LC_TWICE", zembo::encodeEnvValue("_b64:YQ=="));
  // The shell splits the output of export -p into words, so this value yields a word that looks
  // like an assignment to LC_TWICE. The script reads the variable's real value and keeps a list of
  // names done; without that list the decoded LC_TWICE, which still starts with "_b64:", would be
  // decoded again.
  env.set("LC_DECOY", "decoy LC_TWICE=_b64:eA== end");
  env.set("LC_SUDO_PASS", zembo::encodeEnvValue("pw"));
  base::environment dropped = env;
  dropped.unset("LC_ZEMBO_HOST");
  // The form ${name-unset} prints "unset" only for a variable that does not exist, which tells the
  // dropped LC_SUDO_PASS from the empty LC_ZEMBO_ARGS, shown as [].
  const std::string show =
      "for v in LC_ZEMBO_HOST LC_ZEMBO_ARGS LC_FOO LC_BYTES LC_LONG LC_LONGER LC_PAD_a LC_PAD_ab "
      "LC_PAD_abc LC_PLAIN LC_TWICE LC_SUDO_PASS; do "
      "eval \"printf '%s=[%s]\\n' $v \\\"\\${$v-unset}\\\"\"; done";
  for (const auto& [name, shell] : hosts) {
    zembo::sessionPlan file = commandPlan(show);
    file.decodeHelper = zembo::remoteDecodeHelper();
    zembo::sessionPlan inlined = file;
    inlined.inlineDecode = true;
    const session viaFile = runHere(file, "", shell, env);
    const session viaShell = runHere(inlined, "", shell, env);
    // A directory run's helper file holds the same function.
    zembo::sessionPlan fileInDir = file, functionInDir = file;
    fileInDir.directory = functionInDir.directory = true;
    functionInDir.decodeHelper = zembo::sessionDecodeHelper();
    const std::string archive = framed(archiveOfOneFile("data\n"), 4096);
    const session dirViaFile = runHere(fileInDir, archive, shell, env);
    const session dirViaFunction = runHere(functionInDir, archive, shell, env);
    EXPECT_TRUE(dirViaFunction.status.success()) << name << ": " << dirViaFunction.err;
    EXPECT_EQ(dirViaFunction.out, viaFile.out) << name;
    EXPECT_EQ(dirViaFile.out, viaFile.out) << name;
    EXPECT_TRUE(viaShell.status.success()) << name << ": " << viaShell.err;
    EXPECT_NE(viaShell.out.find("LC_FOO=[a=b\nsecond line 'q' \"dq\" $x]\nLC_BYTES=[" + everyByte +
                                "]\nLC_LONG=[" + std::string(700, 'x') + "\xc3\xbc]\n"),
              std::string::npos)
        << name << ": " << viaShell.out;
    EXPECT_NE(
        viaShell.out.find(
            "LC_PAD_abc=[abc]\nLC_PLAIN=[not ours]\nLC_TWICE=[_b64:YQ==]\nLC_SUDO_PASS=[unset]"),
        std::string::npos)
        << name << ": " << viaShell.out;
    EXPECT_EQ(viaShell.out, viaFile.out) << name;
    ASSERT_FALSE(viaShell.records.empty()) << name;
    // The started record carries the process id alone, as no directory was made.
    EXPECT_EQ(viaShell.records[0].find("/tmp/"), std::string::npos) << name;

    const session refusedFile = runHere(file, "", shell, dropped);
    const session refusedShell = runHere(inlined, "", shell, dropped);
    EXPECT_EQ(refusedShell.status.code, 1) << name;
    EXPECT_EQ(refusedShell.out, "") << name;
    // Both ways must refuse in the same words, so a change to the message has to reach the helper
    // and the inline function alike.
    EXPECT_EQ(refusedShell.err, refusedFile.err) << name;
    EXPECT_NE(refusedShell.err.find("AcceptEnv LC_*"), std::string::npos) << name;
  }
  if (!box.ready()) GTEST_SKIP() << "busybox is not installed: only the local sh was tried";
}

TEST(SessionScript, AStreamThatEndsBeforeTheArchiveDoesRunsNothing) {
  zembo::sessionPlan plan = commandPlan("echo ran");
  plan.directory = true;
  // The reader ends with 3 for the empty stream and 5 for the bad header "x". For "5\nabc" dd
  // accepts the short block, and the next header read then finds the end of the stream, again 3.
  for (const std::string& input : {std::string(), std::string("5\nabc"), std::string("x\n")}) {
    session s = runHere(plan, input);
    EXPECT_EQ(s.out, "") << input;
    EXPECT_FALSE(s.status.success()) << input;
    // Only the started and the failed record: without an "r" the command was never begun.
    ASSERT_EQ(s.records.size(), 2u) << input;
    EXPECT_EQ(s.records[1].substr(0, 4), "f t ") << input;
  }
}

TEST(SessionScript, TheCommandsStatusAndStderrComeBackAndTheDirectoryGoes) {
  // "half" has no line end, so the closing record follows it on the same line and must be found in
  // mid-line.
  session s = runHere(commandPlan("echo oops >&2; printf half >&2; exit 7"), "");
  EXPECT_EQ(s.status.code, 7);
  EXPECT_EQ(s.err, "oops\nhalf");
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[2], "e 7");
}

TEST(SessionScript, CleanupMatchesTheTokenInHalvesAndRemovesTheDirectory) {
  const std::string text = zembo::sessionCleanupScript("zembo-abcdef", "123", "/tmp/zembo-Ab12Cd");
  EXPECT_EQ(text.find("zembo-abcdef"), std::string::npos);
  // The token has 12 characters and is cut after 6. The shell drops the empty quotes between the
  // halves, so the pattern still matches the whole token.
  EXPECT_NE(text.find("*zembo-\"\"abcdef*"), std::string::npos);
  EXPECT_NE(text.find("rm -rf /tmp/zembo-Ab12Cd"), std::string::npos);
  EXPECT_EQ(zembo::sessionCleanupScript("zembo-abcdef", "123", "").find("rm -rf"),
            std::string::npos);
}

TEST(SessionScript, TheCommandStepNamesTheWorkDirectoryAndSudo) {
  zembo::sessionPlan plan = commandPlan("id -u");
  plan.directory = true;
  plan.sudo = true;
  plan.askpass = true;
  plan.sudoUser = "pg admin";
  // The user name is quoted for its space. This text sets SUDO_ASKPASS as a prefix of sudo, where
  // the script itself exports it ahead of exec.
  EXPECT_EQ(zembo::sessionCommandStep(plan),
            "cd \"$d\" && SUDO_ASKPASS=\"$d/.zembo-askpass\" sudo -E -A -u 'pg admin' "
            "\"$d/.zembo-decode-env\" 'id -u'");
  zembo::sessionPlan bare = commandPlan("id -u");
  bare.inlineDecode = true;
  EXPECT_EQ(zembo::sessionCommandStep(bare), "'id -u'");
}

}  // namespace
