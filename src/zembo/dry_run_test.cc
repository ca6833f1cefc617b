/*
 * Checks which commands a dry run may still execute, and the exact text of the plans it prints.
 * The plan tests run zemboMain in this process with a fake ssh on PATH, so they cover the way from
 * arguments to output without a remote host. The fake's log then shows what was really called, as
 * opposed to what was only printed. The last test builds a target itself and calls the printer
 * directly.
 */
#include "zembo/dry_run.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "zembo/cli.h"

namespace zembo {
namespace {

namespace fs = std::filesystem;

TEST(CommandSupportsDryRun, ExactEntriesFirstThenUnanchoredPatterns) {
  // Exact entries compare the whole command, so "install" does not allow "install prod", while the
  // pattern "install" matches anywhere unless it is anchored. An exact match returns before a
  // pattern is compiled, which is why "(bad" draws no warning beside the exact "status". A broken
  // pattern is skipped after its warning and the next one is still tried, so "^stat" can match
  // after "(bad".
  struct {
    std::string command;
    std::vector<std::string> exact, patterns;
    bool want;
    std::string warning;
  } cases[] = {
      {"install", {}, {}, false, ""},
      {"install --force", {}, {"install"}, true, ""},
      {"install --force", {}, {"^install$"}, false, ""},
      {"install prod", {"install"}, {}, false, ""},
      {"install prod", {"install"}, {"^install"}, true, ""},
      {"status", {"status"}, {"(bad"}, true, ""},
      {"status",
       {},
       {"(bad", "^stat"},
       true,
       "zembo: warning: invalid dry-run-regex-allow pattern \"(bad\": error parsing regexp: "
       "missing closing ): `(bad`\n"},
      {"x",
       {},
       {"a**", "[z-a]"},
       false,
       "zembo: warning: invalid dry-run-regex-allow pattern \"a**\": error parsing regexp: "
       "invalid nested repetition operator: `**`\n"
       "zembo: warning: invalid dry-run-regex-allow pattern \"[z-a]\": error parsing regexp: "
       "invalid character class range: `z-a`\n"},
      {"", {""}, {}, true, ""},
      {"check db", {}, {"(?i)CHECK\\s+DB"}, true, ""},
  };
  for (const auto& c : cases) {
    // Captured anew for each case, so an empty expected warning proves that nothing was printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(commandSupportsDryRun(c.command, c.exact, c.patterns), c.want) << c.command;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.command;
  }
}

// The plan as the program makes it from its arguments. The host side of
// directory mode over ssh is a fake `ssh` first on PATH: it answers mktemp
// with a fixed name, swallows the archive and logs every call.
class DryRunPlan : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zembo-dry-run-test.XXXXXX";
    // mkdtemp replaces the X's in the array itself, so it must be writable and not a string
    // literal.
    dir_ = mkdtemp(name);
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "src");
    std::ofstream(dir_ / "src" / "file.txt") << "data\n";
    // The script is closed at the end of this statement, before anything could run it. Streaming a
    // path puts it in double quotes, which also serve as the shell's quotes around the log's name.
    // The spaces around $* let ' mktemp ' match as a whole word, even as the first or last
    // argument.
    std::ofstream(dir_ / "bin" / "ssh")
        << "#!/bin/sh\nprintf '%s\\n' \"$*\" >>" << dir_ / "ssh.log"
        << "\n"
        << "case \" $* \" in *' mktemp '*) echo /tmp/zembo-Ab12Cd ;; *) cat >/dev/null ;; esac\n";
    fs::permissions(dir_ / "bin" / "ssh", fs::perms::owner_all);
    // Copied into a string before setenv changes the variable, since getenv's pointer may not
    // outlive that.
    path_ = std::getenv("PATH");
    setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), 1);
    clearForwarded();
  }
  void TearDown() override {
    // The old PATH comes back before the directory with the fake ssh is removed.
    setenv("PATH", path_.c_str(), 1);
    clearForwarded();
    fs::remove_all(dir_);
  }
  // These variables belong to the whole process, so a value from the surrounding environment or an
  // earlier case could otherwise reach the next run.
  static void clearForwarded() {
    for (const char* name : {"LC_SUDO_PASS", "LC_ZEMBO_HOST", "LC_ZEMBO_ARGS", "LC_ZEMBO_DRYRUN"})
      unsetenv(name);
  }
  // The log is read whole; with no ssh call there is no file and the result is an empty string.
  std::string sshLog() const {
    std::ifstream in(dir_ / "ssh.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(DryRunPlan, PrintsTheCommandOfEachModeByteForByte) {
  const std::string src = dir_ / "src";
  // Directory plans start with an empty line, command plans do not. Sudo without a password asks
  // for a terminal with -t; with SUDO_PASS it uses the askpass helper and -A instead, and a
  // password without sudo changes nothing in the plan. In the local directory case the quote in
  // "it's" is escaped twice: '\'' for the inner single quotes, then the backslash doubled because
  // the whole line stands in double quotes.
  struct {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"remote directory",
       {"--dir", src, "web1", "--", "bash", "./install", "-f"},
       "\nWould execute:\n  ssh -o SendEnv=LC_* web1 cd /tmp/zembo-Ab12Cd && "
       "/tmp/zembo-Ab12Cd/.zembo-decode-env 'bash ./install -f'\n"},
      {"remote directory, sudo, password",
       {"-p", "2222", "-i", "/k", "--sudo", "-E", "SUDO_PASS=pw", "--dir", src, "u@web1", "--",
        "bash", "./x"},
       "\nWould execute:\n  ssh -o SendEnv=LC_* -p 2222 -i /k u@web1 cd /tmp/zembo-Ab12Cd && "
       "SUDO_ASKPASS=/tmp/zembo-Ab12Cd/.zembo-askpass sudo -E -A "
       "/tmp/zembo-Ab12Cd/.zembo-decode-env 'bash ./x'\n"},
      {"remote directory, sudo",
       {"--sudo", "--dir", src, "web1", "--", "bash", "./x"},
       "\nWould execute:\n  ssh -o SendEnv=LC_* -t web1 cd /tmp/zembo-Ab12Cd && sudo -E "
       "/tmp/zembo-Ab12Cd/.zembo-decode-env 'bash ./x'\n"},
      {"local host at a port: over ssh",
       {"-p", "22", "--dir", src, "localhost", "--", "bash", "./x"},
       "\nWould execute:\n  ssh -o SendEnv=LC_* -p 22 localhost cd /tmp/zembo-Ab12Cd && "
       "/tmp/zembo-Ab12Cd/.zembo-decode-env 'bash ./x'\n"},
      {"local directory",
       {"--dir", src, "localhost", "--", "bash", "./it's"},
       "\nWould execute:\n  sh -c \"cd /tmp/zembo-XXXXXX && /tmp/zembo-XXXXXX/.zembo-decode-env "
       "'bash ./it'\\\\''s'\"\n"},
      {"remote command",
       {"-i", "/k", "web1", "--", "ls", "-la"},
       "Would execute:\n  ssh -o SendEnv=LC_* -i /k web1 /tmp/.zembo-decode-env-$$ 'ls -la'\n"},
      {"remote command, sudo, password",
       {"--sudo", "-E", "SUDO_PASS=pw", "web1", "--", "id"},
       "Would execute:\n  ssh -o SendEnv=LC_* web1 SUDO_ASKPASS=/tmp/.zembo-askpass-$$ sudo -E -A "
       "/tmp/.zembo-decode-env-$$ 'id'\n"},
      {"remote command, sudo",
       {"--sudo", "web1", "--", "echo", "$$"},
       "Would execute:\n  ssh -o SendEnv=LC_* -t web1 sudo -E /tmp/.zembo-decode-env-$$ "
       "'echo $$'\n"},
      {"local command, password without sudo",
       {"-E", "SUDO_PASS=pw", "::1", "--", "id"},
       "Would execute:\n  sh -c \"/tmp/.zembo-decode-env-$$ 'id'\"\n"},
  };
  const RE2 localWorkDir("/tmp/zembo-[A-Za-z0-9]{6}");
  for (const auto& c : cases) {
    clearForwarded();
    // Goes first because options are only accepted before the host.
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The default connect timeout puts its bounding options after SendEnv.
    std::string want = c.want;
    const std::string plain = "ssh -o SendEnv=LC_* ";
    // The local plans start with "sh -c" and lack this prefix, so they stay as written.
    if (want.find(plain) != std::string::npos) {
      want.insert(want.find(plain) + plain.size(),
                  "-o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 ");
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = zemboMain(args);
    std::string shown = testing::internal::GetCapturedStdout();
    // Used only to explain a failed status; its text is not compared, as a run may print warnings
    // there.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << c.name << ": " << errors;
    std::string workDir;
    // Only the local case gets a real random directory name; the fake ssh returns a fixed one. The
    // name is taken from the output first, to check that the directory is gone, and only then
    // replaced by the X's that the expected text holds.
    if (c.name == "local directory" &&
        RE2::PartialMatch(shown, "(/tmp/zembo-[A-Za-z0-9]{6})", &workDir)) {
      EXPECT_FALSE(fs::exists(workDir)) << c.name << ": the work directory is left";
      RE2::GlobalReplace(&shown, localWorkDir, "/tmp/zembo-XXXXXX");
    }
    EXPECT_EQ(shown, want) << c.name;
  }
  // Over ssh a plan made the work directory, filled it and removed it, and
  // installed no helper.
  const std::string calls = sshLog();
  EXPECT_NE(calls.find("mktemp -d /tmp/zembo-XXXXXX"), std::string::npos) << calls;
  EXPECT_NE(calls.find("rm -rf /tmp/zembo-Ab12Cd"), std::string::npos) << calls;
  // The printed plans do name the helper, but no ssh call may.
  EXPECT_EQ(calls.find(".zembo-decode-env"), std::string::npos) << calls;
}

TEST_F(DryRunPlan, ConnectTimeoutZeroShowsNoBoundingOption) {
  config cfg;
  cfg.host = "web1";
  cfg.command = "ls";
  // Zero is set directly in the configuration, so the table's inserted bounding options must be
  // missing from the output below.
  cfg.connectTimeout = 0;
  auto made = makeTarget(sshSettingsOf(cfg), true);
  ASSERT_TRUE(made);
  testing::internal::CaptureStdout();
  // False means no error was returned. The helper path is printed just as given, so a short
  // made-up one will do.
  EXPECT_FALSE(dryRunCommandOnly(**made, {.command = "ls", .decodePath = "/tmp/d"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Would execute:\n  ssh -o SendEnv=LC_* web1 /tmp/d 'ls'\n");
  (*made)->closeConnection();
}

}  // namespace
}  // namespace zembo
