/*
 * Compares the words and shell text that the staging functions build with exact expected values.
 * Each test makes its own stage or word lists, so the tests share no state and can run in any
 * order. The last two go through planDispatch with a stage, to see how the rewritten words and the
 * wrapped job end up in a plan's arguments, input and display. Those two also hold the rule that a
 * password stays out of what they inspect.
 */
#include "kestrane/dispatch/worker_stage.h"

#include <gtest/gtest.h>

#include "kestrane/dispatch/dispatch_plan.h"

namespace kestrane {
namespace {

using words = std::vector<std::string>;

// The --dir rows are paired with a command form on purpose: a directory in the flags outranks the
// "--" that by itself would give none.
TEST(WorkerStage, LocalDirIsTheOneZemboReads) {
  struct {
    const char* name;
    words flags, command;
    std::optional<std::string> dir;
  } cases[] = {
      {"script", {}, {"deploy/install", "x"}, "deploy"},
      {"bare script", {"-v"}, {"install"}, "."},
      {"command form", {}, {"--", "uname"}, std::nullopt},
      {"--dir", {"--dir", "site"}, {"--", "ls"}, "site"},
      {"--dir=", {"--dir=site"}, {"--", "ls"}, "site"},
      {"-d", {"-d", "a", "-d", "b"}, {"--", "ls"}, "b"},
      {"-dX", {"-dsite"}, {"--", "ls"}, "site"},
      {"-- as a value", {"-E", "--"}, {"run.sh"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(localDirOf(c.flags, c.command), c.dir) << c.name;
}

TEST(WorkerStage, WordsPointAtTheUnpackedCopy) {
  auto script = wordsForStage({"-v"}, {"../deploy/install", "a b"});
  EXPECT_EQ(script.commandArgs, (words{"./install", "a b"}));
  EXPECT_EQ(script.zemboFlags, words{"-v"});
  // Three spellings in one list show that each of them is rewritten, while the command form behind
  // them stays untouched.
  auto dir = wordsForStage({"--dir", "site", "--dir=x", "-dy"}, {"--", "ls"});
  EXPECT_EQ(dir.zemboFlags, (words{"--dir", ".", "--dir=.", "-d."}));
  EXPECT_EQ(dir.commandArgs, (words{"--", "ls"}));
}

// The space in the root shows that the arguments are separate words, with no shell quoting added
// to the paths.
TEST(WorkerStage, ParallelSendsTheFilesOncePerWorkerAndBringsOutcomesBack) {
  workerStage stage{.workersFile = "w.txt",
                    .root = "/tmp/x y/kestrane-ab12",
                    .directory = true,
                    .outcomes = true};
  EXPECT_EQ(workerArgs(stage),
            (words{"--sshloginfile", "w.txt", "--basefile", "/tmp/x y/./kestrane-ab12/dir.tar",
                   "--basefile", "/tmp/x y/./kestrane-ab12/env", "--return",
                   "/tmp/x y/./kestrane-ab12/o-{#}", "--cleanup"}));
  // With both switches off the values file still travels and is still cleaned up, because `remote`
  // is true by default.
  stage.directory = stage.outcomes = false;
  EXPECT_EQ(workerArgs(stage), (words{"--sshloginfile", "w.txt", "--basefile",
                                      "/tmp/x y/./kestrane-ab12/env", "--cleanup"}));
}

TEST(WorkerStage, TellsWhetherAWorkersFileNamesAnotherMachine) {
  EXPECT_FALSE(namesRemoteWorker(""));
  // Covers an indented comment, a blank line and a job count before ":" in one text.
  EXPECT_FALSE(namesRemoteWorker(":\n  # a comment\n\n8/:\n"));
  EXPECT_TRUE(namesRemoteWorker(":\nw1\n"));
  // Has a job count in front and no newline at the end, so the last line must be read without one.
  EXPECT_TRUE(namesRemoteWorker("4/deploy@w2"));
  // `remote` being false outweighs the directory and the outcomes: only the workers file is
  // passed.
  workerStage local{
      .workersFile = "w", .root = "/t/k", .directory = true, .outcomes = true, .remote = false};
  EXPECT_EQ(workerArgs(local), (words{"--sshloginfile", "w"}));
}

// The quote, the dollar sign and the newline must all survive being read by bash; the $'...' form
// keeps such a value on one line, while a plain word stays bare.
TEST(WorkerStage, EnvironmentFileQuotesEveryValueForBash) {
  EXPECT_EQ(envFileText({{"KESTRANE_BECOME_PASS_0", "it's $x\n"}, {"ZEMBO_VAL_A", "plain"}}),
            "export KESTRANE_BECOME_PASS_0=$'it\\'s $x\\n'\nexport ZEMBO_VAL_A=plain\n");
  // The passwords are the job shell's own: only the line of each job puts
  // its host's into zembo's environment.
  EXPECT_EQ(envFileText({{"ZEMBO_VAL_A", "plain"}}, {{"KESTRANE_BECOME_PASS_3", "a b"}}),
            "export ZEMBO_VAL_A=plain\nKESTRANE_BECOME_PASS_3=$'a b'\n");
}

// One variable for each way through the filter: taken for its prefix, dropped by name in spite of
// its prefix, and dropped for having no known prefix.
TEST(WorkerStage, ForwardsWhatZemboReadsButNotTheOutcomeFile) {
  base::environment env;
  env.set("ZEMBO_VAL_STAGE_TEST", "v");
  env.set("ZEMBO_OUTCOME_FILE", "/x");
  env.set("OTHER_STAGE_TEST", "o");
  auto vars = forwardedEnvironment(env);
  auto has = [&](const std::string& name) {
    for (const auto& v : vars) {
      if (v.first == name) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("ZEMBO_VAL_STAGE_TEST"));
  EXPECT_FALSE(has("ZEMBO_OUTCOME_FILE"));
  EXPECT_FALSE(has("OTHER_STAGE_TEST"));
}

TEST(WorkerStage, PlansOnWorkersKeepPasswordsOffTheCommandLine) {
  workerStage stage{
      .workersFile = "w", .root = "/t/kestrane-1", .directory = true, .outcomes = false};
  // Options of its own put this host in the per-host form, so its job line is looked for in
  // plan.input rather than in the arguments.
  hostInfo web{.resolved = "web1", .flags = {"--sudo"}, .becomePass = "pw'secret"};
  auto plan = planDispatch({web}, {}, {"deploy/install"}, {.workers = &stage});
  ASSERT_TRUE(plan.workers);
  EXPECT_EQ(plan.input.find("pw'secret"), std::string::npos) << plan.input;
  // The first "}" closes the host line's own group and the second the group wrapJob puts around
  // it. "./install" shows that the script path was rewritten for the copy.
  EXPECT_NE(plan.input.find("ZEMBO_VAL_SUDO_PASS=\"$KESTRANE_BECOME_PASS_0\" zembo --sudo web1 "
                            "./install; }; }; s=$?"),
            std::string::npos)
      << plan.input;
  EXPECT_NE(plan.input.find(". \"$k/env\""), std::string::npos);

  // Without options of its own the host gets the shared form, whose arguments end in the job,
  // ":::" and the target. The size is asserted first so that counting back from the end stays in
  // range.
  hostInfo bare{.resolved = "db1"};
  auto shared = planDispatch({bare}, {}, {"--", "uname"}, {.workers = &stage});
  ASSERT_GE(shared.args.size(), 3u);
  EXPECT_EQ(shared.args[shared.args.size() - 2], ":::");
  EXPECT_NE(shared.args[shared.args.size() - 3].find("{ zembo {} -- uname; }"), std::string::npos)
      << shared.args[shared.args.size() - 3];
}

// The verbose display of a plan on workers keeps to the password rule of
// every display: what follows "SUDO_PASS=" is shown as "***".
TEST(WorkerStage, TheDisplayOfAPlanOnWorkersMasksPasswordWords) {
  workerStage stage{.workersFile = "w", .root = "/t/kestrane-1"};
  // X_SUDO_PASS only ends in the masked name, and its value holds a space, so the mask has to
  // cover a whole quoted word.
  const std::vector<std::string> flags = {"-E", "SUDO_PASS=run-secret", "-E", "X_SUDO_PASS=x y"};
  std::vector<hostInfo> shared = {{.resolved = "web1"}, {.resolved = "web2"}};
  std::vector<hostInfo> perHost = {
      {.resolved = "db1", .flags = {"-E", "SUDO_PASS=host-secret"}, .becomePass = "pw-secret"}};
  // The first plan takes the shared form and the second the per-host form, since db1 has flags of
  // its own.
  for (const auto& plan : {planDispatch(shared, flags, {"--", "id"}, {.workers = &stage}),
                           planDispatch(perHost, flags, {"--", "id"}, {.workers = &stage})}) {
    std::string shown;
    for (const auto& line : plan.display) shown += line + "\n";
    for (const char* secret : {"run-secret", "x y", "host-secret", "pw-secret"}) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
    }
    // Without this check an empty display would pass the search for secrets above.
    EXPECT_NE(shown.find("-E SUDO_PASS=*** -E X_SUDO_PASS=***"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace kestrane
