#include "kestrane/inventory/identity_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kestrane/common/test_words.h"

namespace kestrane {
namespace {

TEST(IdentityValues, FindsEveryFormZemboReadsAndNothingElse) {
  struct testCase {
    std::vector<std::string> flags;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {{"-i", "staging.ini"}, "[staging.ini]"},
      {{"--identity", "k", "--identity=k2", "-ik3", "-i=k4"}, "[k][k2][k3][k4]"},
      {{"-E", "-i", "--env", "--identity", "-e", "-ix"}, ""},  // values of other options
      {{"--dry-run", "-i", "-i"}, "[-i]"},                     // a value is taken whatever it is
      {{"-v", "-i"}, ""},                                      // no value: zembo reports it
      {{"--identityx", "-I", "x", "--identity-file=y"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(identityValues(c.flags)), c.want) << show(c.flags);
}

class HoldsSshKey : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + "/idcheck-" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(HoldsSshKey, TakesPrivateKeysPublicKeysAndCertificates) {
  for (const std::string text : {
           "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----\n",
           "-----BEGIN RSA PRIVATE KEY-----\n",
           "ssh-ed25519 AAAAC3Nza me@host\n",
           "ssh-rsa AAAAB3Nza",
           "ecdsa-sha2-nistp521\tAAAA\r\n",
           "sk-ssh-ed25519@openssh.com AAAA\n",
           "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com AAAA\n",
           "ssh-ed25519-cert-v01@openssh.com AAAA me\n",
       }) {
    EXPECT_TRUE(holdsSshKey(file("yes", text))) << text;
  }
}

TEST_F(HoldsSshKey, RefusesInventoriesAndEverythingElse) {
  for (const std::string text : {
           "[web]\nweb1 ansible_host=10.0.0.5\n",
           "all:\n  hosts:\n",
           "",
           " ssh-ed25519 AAAA\n",
           "ssh-ed25519x AAAA\n",
           "# ssh-rsa AAAA\n",
           "x-----BEGIN OPENSSH PRIVATE KEY-----\n",
           "-----BEGINOPENSSH\n",
           "ssh-ed25519@openssh.com AAAA\n",
       }) {
    EXPECT_FALSE(holdsSshKey(file("no", text))) << text;
  }
  EXPECT_FALSE(holdsSshKey(::testing::TempDir()));
  EXPECT_FALSE(holdsSshKey(::testing::TempDir() + "/idcheck-none"));
  EXPECT_FALSE(holdsSshKey(""));
  std::string fifo = ::testing::TempDir() + "/idcheck-fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(holdsSshKey(fifo));  // and does not wait for a writer
  ::unlink(fifo.c_str());
}

TEST(CheckIdentities, NamesTheValueTwice) {
  auto err = checkIdentities({"--sudo", "-i", "staging.ini"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "-i names \"staging.ini\", which is not an SSH key; kestrane passes -i to zembo as "
            "--identity. Name an inventory with ANSIBLE_INVENTORY=staging.ini");
  EXPECT_FALSE(checkIdentities({"--sudo", "-E", "-i"}));
}

}  // namespace
}  // namespace kestrane
