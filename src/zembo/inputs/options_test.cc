/*
 * Exercises the command-line parser from outside, without a fixture or shared state: the tests
 * hand argument lists, with no program name in front, to parseOptions and look at the record or
 * the error text that comes back. Several tests are tables walked by one loop, with an argument or
 * the word streamed into the failure text so that a broken row can be told from its neighbours.
 * Messages and the usage text are compared whole, so a change of wording in the parser has to be
 * made here too. The last test feeds the parser's own messages to isRefusedValue, which ties that
 * function to this wording.
 */
#include "zembo/inputs/options.h"

#include <gtest/gtest.h>

namespace {

using args = std::vector<std::string>;

// The listing is compared as one string, so column widths, order and the final newline all count.
// Adjacent literals are joined: the row of --connect-timeout is split in two here but is one line
// of output, because only its second piece ends in a newline.
TEST(Options, UsageListingByteForByte) {
  EXPECT_EQ(zembo::usageText(),
            "Usage:\n"
            "  zembo [options] <host> <script-path> [args...]\n"
            "  zembo [options] <host> -- <command...>\n"
            "  zembo --dir <path> [options] <host> -- <command...>\n"
            "\n"
            "Options:\n"
            "  -b, --before string            Run local command before rsync\n"
            "      --before-only              Run before command only, skip remote execution\n"
            "      --connect-timeout int      Seconds to wait for a host to answer; 0 for no limit "
            "(default 10)\n"
            "  -d, --dir string               Directory to sync (enables command mode)\n"
            "  -n, --dry-run                  Show commands without executing on remote\n"
            "  -E, --env stringArray          Set LC_KEY=value (can be repeated)\n"
            "  -C, --env-cmd stringArray      Run command and set LC_KEY=output (can be repeated)\n"
            "  -e, --exclude stringArray      Glob patterns to exclude from rsync (can be "
            "repeated)\n"
            "  -i, --identity string          SSH private key file\n"
            "  -k, --keep                     Don't remove temp directory after execution\n"
            "      --no-accept-new-ssh-keys   Reject unknown SSH host keys (default: accept new)\n"
            "      --no-quantum-warn          Suppress OpenSSH post-quantum key exchange warnings "
            "on stderr\n"
            "      --one-connection           Run everything over one ssh connection and session\n"
            "  -p, --port string              SSH port\n"
            "  -r, --remote-dir string        Use specific remote directory instead of "
            "/tmp/zembo-$$\n"
            "      --ssh-config string        Read this ssh configuration file instead of the "
            "user's (ssh -F)\n"
            "      --ssh-option stringArray   SSH option KEY=VALUE, after zembo's own (can be "
            "repeated)\n"
            "      --strict                   Error on unknown config keys (default: warn)\n"
            "      --sudo                     Run command with sudo\n"
            "      --sudo-flag stringArray    Pass this word to sudo (can be repeated)\n"
            "      --sudo-user string         Run the sudo command as this user, not root\n"
            "      --timeout duration         Limit for the whole run (90, 90s, 5m, 1h); ends it "
            "with status 124\n"
            "  -v, --verbose                  Show env vars and commands being run\n"
            "  -V, --version                  Show version and exit\n");
}

// Both limits are checked during parsing but kept as the text given: "5m" stays "5m" and is not
// turned into 300.
TEST(Options, TimeLimitsAreCheckedWhereGiven) {
  auto good = zembo::parseOptions({"--connect-timeout", "0", "--timeout=5m", "h"});
  ASSERT_TRUE(good.ok()) << good.err().message();
  EXPECT_EQ(good->connectTimeout, "0");
  EXPECT_EQ(good->timeout, "5m");
  // A refused value appears twice in its message, once in the "invalid argument" part and once in
  // the text of the check itself. The last row has no word left to take as the value, so the error
  // is about the missing argument instead.
  struct {
    args in;
    std::string message;
  } refused[] = {
      {{"--connect-timeout", "10s", "h"},
       "invalid argument \"10s\" for \"--connect-timeout\" flag: invalid connect timeout "
       "\"10s\": a whole number of seconds expected (0 for none)"},
      {{"--timeout=1.5h", "h"},
       "invalid argument \"1.5h\" for \"--timeout\" flag: invalid timeout \"1.5h\": a whole "
       "number with an optional unit s, m or h expected (90, 90s, 5m, 1h)"},
      {{"--timeout"}, "flag needs an argument: --timeout"},
  };
  for (const auto& c : refused) {
    auto r = zembo::parseOptions(c.in);
    ASSERT_FALSE(r.ok()) << c.in.front();
    EXPECT_EQ(r.err().message(), c.message);
  }
}

// The same four settings in three spellings: separate words, bundled short options with an
// attached value, and "=" forms.
TEST(Options, AcceptedForms) {
  auto a = zembo::parseOptions({"-v", "-k", "-p", "22", "web1", "x.sh"});
  auto b = zembo::parseOptions({"-vk", "-p22", "web1", "x.sh"});
  auto c = zembo::parseOptions({"--verbose=true", "-k=1", "--port=22", "web1", "x.sh"});
  // Pointers keep the initializer list from copying the three results; (*r)-> then goes through
  // the result to the options inside it.
  for (const auto* r : {&a, &b, &c}) {
    ASSERT_TRUE(r->ok()) << r->err().message();
    EXPECT_TRUE((*r)->verbose);
    EXPECT_TRUE((*r)->keep);
    EXPECT_EQ((*r)->port, "22");
    EXPECT_EQ((*r)->positionals, (args{"web1", "x.sh"}));
  }
  // The "=" after a short option is dropped: "-p=2222" gives "2222", just as "-p22" gives "22".
  auto d = zembo::parseOptions({"-p=2222", "--identity", "-k", "-e", "a,b", "--exclude=c", "h"});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->port, "2222");
  EXPECT_EQ(d->identity, "-k");  // a value is taken whatever it looks like
  EXPECT_FALSE(d->keep);
  EXPECT_EQ(d->exclude, (args{"a,b", "c"}));  // never split at commas
  // Both fields are false by default, so these checks show that the spellings "false" and "F" are
  // accepted and not taken for true.
  auto e = zembo::parseOptions({"-k=false", "--sudo=F", "--port", "1", "--port", "2", "h"});
  ASSERT_TRUE(e.ok());
  EXPECT_FALSE(e->keep);
  EXPECT_FALSE(e->sudo);
  EXPECT_EQ(e->port, "2");  // last one wins
}

// Only one "--" is dropped: "-k -- -- x" keeps the second. In the last row web1 has already ended
// the options, so the "--" stays, as the separator of host and command in the usage text's second
// form.
TEST(Options, PositionalsStopOptions) {
  struct {
    args in;
    args positionals;
  } cases[] = {
      {{"web1", "--sudo", "./install"}, {"web1", "--sudo", "./install"}},
      {{"--", "web1", "ls", "-la"}, {"web1", "ls", "-la"}},
      {{"-k", "--", "--", "x"}, {"--", "x"}},
      {{"-", "-k"}, {"-", "-k"}},
      {{"web1", "--", "ls"}, {"web1", "--", "ls"}},
  };
  for (const auto& c : cases) {
    auto r = zembo::parseOptions(c.in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->positionals, c.positionals) << c.in.front();
  }
}

// An unknown long option is named without its value, while an unknown letter is shown with the
// whole bundle it stood in. The last row shows that --version, unlike --help, does not stop the
// parsing: the bad option behind it is still reported.
TEST(Options, Messages) {
  struct {
    args in;
    const char* message;
  } cases[] = {
      {{"--bogus", "h"}, "unknown flag: --bogus"},
      {{"--bogus=1", "h"}, "unknown flag: --bogus"},
      {{"-kx", "h"}, "unknown shorthand flag: \"x\" in -kx"},
      {{"--port"}, "flag needs an argument: --port"},
      {{"-k", "-p"}, "flag needs an argument: \"p\" in -p"},
      {{"---x", "h"}, "bad flag syntax: ---x"},
      {{"--=x", "h"}, "bad flag syntax: --=x"},
      {{"--keep=maybe", "h"},
       "invalid argument \"maybe\" for \"-k, --keep\" flag: parsing \"maybe\": invalid syntax"},
      {{"--sudo=yes", "h"},
       "invalid argument \"yes\" for \"--sudo\" flag: parsing \"yes\": invalid syntax"},
      {{"--version", "--nope"}, "unknown flag: --nope"},
  };
  for (const auto& c : cases) {
    auto r = zembo::parseOptions(c.in);
    ASSERT_FALSE(r.ok()) << c.in.front();
    EXPECT_EQ(r.err().message(), c.message) << c.in.front();
  }
}

TEST(Options, Help) {
  // Help also counts inside a bundle ("-kh"), and the unknown "--x" after "--help" is not reached.
  // Each element spells out args because nested braces alone give the loop no type to deduce.
  for (const args& in : {args{"--help"}, args{"-h"}, args{"-kh"}, args{"-k", "--help", "--x"}}) {
    auto r = zembo::parseOptions(in);
    ASSERT_TRUE(r.ok()) << in.front();
    EXPECT_TRUE(r->help) << in.front();
  }
  // Arguments are read from left to right, so an error before --help wins over it.
  EXPECT_FALSE(zembo::parseOptions({"--bogus", "--help"}).ok());
}

// ssh would read a leading "-" as an option of its own.
TEST(Options, SshConfigIsAFileName) {
  auto good = zembo::parseOptions({"--ssh-config", "my ssh.cfg", "h"});
  ASSERT_TRUE(good.ok()) << good.err().message();
  EXPECT_EQ(good->sshConfig, "my ssh.cfg");
  // The word is first taken as the value despite its dash, as --identity takes "-k", and only then
  // refused by this option's own check.
  EXPECT_EQ(zembo::parseOptions({"--ssh-config", "-oProxyCommand=x", "h"}).err().message(),
            "invalid argument \"-oProxyCommand=x\" for \"--ssh-config\" flag: a file name may "
            "not begin with \"-\"");
  // An empty value is refused because an empty sshConfig already means that the user's own
  // configuration is read.
  EXPECT_EQ(zembo::parseOptions({"--ssh-config=", "h"}).err().message(),
            "invalid argument \"\" for \"--ssh-config\" flag: an empty file name");
}

TEST(Options, TellsOptionWordsAndRefusedValues) {
  struct {
    const char* word;
    bool option;
  } words[] = {
      {"--timeout", true}, {"--sudo=true", true}, {"-v", true},           {"-kv", true},
      {"--help", true},    {"-h", true},          {"./deploy.sh", false}, {"-", false},
      {"--", false},       {"--nosuch", false},   {"-x", false},          {"deploy", false},
  };
  for (const auto& w : words) EXPECT_EQ(zembo::isOptionWord(w.word), w.option) << w.word;

  // --sudo=maybe also yields an "invalid argument" message but must not count as a refused value,
  // so that opening alone cannot decide the answer.
  struct {
    std::vector<std::string> args;
    bool refusedValue;
  } errors[] = {
      {{"--timeout", "5x", "h"}, true}, {{"--ssh-config", "-x", "h"}, true},
      {{"--ssh-config=", "h"}, true},   {{"--connect-timeout=x", "h"}, true},
      {{"--sudo=maybe", "h"}, false},   {{"--nosuch", "h"}, false},
      {{"--timeout"}, false},
  };
  for (const auto& e : errors) {
    auto parsed = zembo::parseOptions(e.args);
    ASSERT_FALSE(parsed) << e.args[0];
    EXPECT_EQ(zembo::isRefusedValue(parsed.err().message()), e.refusedValue) << e.args[0];
  }
}

}  // namespace
