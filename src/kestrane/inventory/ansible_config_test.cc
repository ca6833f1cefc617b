/*
 * Feeds hand-written dumps to decodeConfigDump and checks the defaults, sources, fleet-wide
 * numbers and refusals that come out; ansible-config itself is not run. The last test passes a
 * decoded dump on to applyConfigDefaults and nameSettingSource, to show how the defaults meet a
 * host's own variables and how a message then names the setting. The first and last tests share
 * kDump, so a change to it affects both.
 */
#include "kestrane/inventory/ansible_config.h"

#include <gtest/gtest.h>

#include "kestrane/inventory/config_defaults.h"
#include "kestrane/inventory/format_value.h"

namespace kestrane {
namespace {

// The shape ansible-config prints: general settings, then a section per kind
// of plugin.
constexpr const char* kDump = R"([
  {"name": "CONFIG_FILE", "origin": "", "type": null, "value": "/p/ansible.cfg"},
  {"name": "DEFAULT_BECOME", "origin": "/p/ansible.cfg", "type": null, "value": true},
  {"name": "DEFAULT_BECOME_USER", "origin": "/p/ansible.cfg", "type": null, "value": "pg"},
  {"name": "DEFAULT_FORKS", "origin": "/p/ansible.cfg", "type": null, "value": 7},
  {"name": "DEFAULT_REMOTE_USER", "origin": "env: ANSIBLE_REMOTE_USER", "type": null, "value": "carol"},
  {"name": "DEFAULT_REMOTE_PORT", "origin": "/p/ansible.cfg", "type": null, "value": 2222},
  {"name": "DEFAULT_TIMEOUT", "origin": "/p/ansible.cfg", "type": null, "value": 4},
  {"name": "DEFAULT_GATHERING", "origin": "/p/ansible.cfg", "type": null, "value": "explicit"},
  {"BECOME_PLUGINS": [{"su": [{"name": "become_user", "origin": "/p/ansible.cfg", "value": "pg"}]},
                      {"sudo": [{"name": "become_user", "origin": "/p/ansible.cfg", "value": "pg"}]}]},
  {"CONNECTION_PLUGINS": [{"ssh": [
     {"name": "host_key_checking", "origin": "env: ANSIBLE_HOST_KEY_CHECKING", "value": false},
     {"name": "remote_user", "origin": "env: ANSIBLE_REMOTE_USER", "value": "carol"},
     {"name": "ssh_common_args", "origin": "/p/ansible.cfg", "value": "-o Compression=no"}]}]},
  {"VARS_PLUGINS": []}
])";

TEST(AnsibleConfig, TakesTheHonouredSettingsWithTheirSources) {
  auto config = decodeConfigDump(kDump);
  ASSERT_TRUE(config) << config.err().message();
  std::string shown;
  // The map is sorted by name, which fixes the order of the lines. at throws for a default that
  // has no recorded source, so such a gap fails the test.
  for (const auto& [name, value] : config->defaults) {
    shown += name + "=" + formatValue(value) + " (" + config->sourceOf.at(name) + ")\n";
  }
  // The become user is in the dump twice, as a general setting and for sudo, but gives one line. A
  // source from the environment shows the variable's name alone. DEFAULT_GATHERING leaves no
  // trace.
  EXPECT_EQ(shown,
            "ansible_become=true (/p/ansible.cfg become)\n"
            "ansible_become_user=pg (/p/ansible.cfg become_user)\n"
            "ansible_port=2222 (/p/ansible.cfg remote_port)\n"
            "ansible_ssh_common_args=-o Compression=no (/p/ansible.cfg ssh_common_args)\n"
            "ansible_user=carol (ANSIBLE_REMOTE_USER)\n");
  // Forks and timeout belong to no host variable, so they are checked apart from the list above.
  EXPECT_EQ(config->forks, 7);
  EXPECT_EQ(config->forksSource, "/p/ansible.cfg forks");
  EXPECT_EQ(config->timeout, 4);
  // front is evaluated only when the expectation fails, and then there is a refusal to show. The
  // dump's host_key_checking must not cause one.
  EXPECT_TRUE(config->refusals.empty()) << config->refusals.front();
}

TEST(AnsibleConfig, RefusesByNameWhatItCannotHonour) {
  struct {
    const char* dump;
    const char* refusal;
  } cases[] = {
      {R"([{"name": "DEFAULT_ASK_PASS", "origin": "/p/a.cfg", "value": true}])",
       "/p/a.cfg ask_pass: password prompts are not supported; use a key or an agent"},
      {R"([{"name": "DEFAULT_BECOME_ASK_PASS", "origin": "env: ANSIBLE_BECOME_ASK_PASS", "value": true}])",
       "ANSIBLE_BECOME_ASK_PASS: password prompts are not supported; use a key or an agent"},
      {R"([{"CONNECTION_PLUGINS": [{"ssh": [{"name": "ssh_executable", "origin": "/p/a.cfg", "value": "/opt/ssh"}]}]}])",
       "/p/a.cfg ssh_executable: not supported (kestrane cannot honour it)"},
      {R"([{"CONNECTION_PLUGINS": [{"ssh": [{"name": "password", "origin": "env: ANSIBLE_PASSWORD", "value": "x"}]}]}])",
       "ANSIBLE_PASSWORD: not supported (kestrane cannot honour it)"},
      {R"([{"BECOME_PLUGINS": [{"sudo": [{"name": "become_exe", "origin": "/p/a.cfg", "value": "doas"}]}]}])",
       "/p/a.cfg become_exe: not supported (kestrane cannot honour it)"},
      {R"([{"name": "DEFAULT_FORKS", "origin": "/p/a.cfg", "value": "many"}])",
       "/p/a.cfg forks: not a whole number of hosts"},
  };
  for (const auto& c : cases) {
    auto config = decodeConfigDump(c.dump);
    // A refusal is not a decoding error: the call succeeds and the text waits in refusals for the
    // caller.
    ASSERT_TRUE(config) << c.dump;
    ASSERT_EQ(config->refusals.size(), 1u) << c.dump;
    EXPECT_EQ(config->refusals.front(), c.refusal);
  }
  // The same setting as in the first row, but with the prompt switched off, must pass.
  auto off =
      decodeConfigDump(R"([{"name": "DEFAULT_ASK_PASS", "origin": "/p/a.cfg", "value": false}])");
  EXPECT_TRUE(off->refusals.empty());
  // "{}" is well-formed JSON but not a list, while the next text is no JSON at all; both must be
  // errors.
  EXPECT_FALSE(decodeConfigDump("{}"));
  EXPECT_FALSE(decodeConfigDump("[ nonsense"));
}

TEST(ConfigDefaults, StandBelowTheHostsOwnVariablesAndNameTheirSettingInReasons) {
  auto config = decodeConfigDump(kDump);
  ASSERT_TRUE(config);
  // This host sets its own user, which must win over carol from the dump, while the become user is
  // filled in from the configuration.
  inventoryHost own{"web1", hostVars{{"ansible_user", {std::string("alice")}}}, {}};
  applyConfigDefaults(*config, own);
  EXPECT_EQ(*own.vars->at("ansible_user").asString(), "alice");
  EXPECT_EQ(*own.vars->at("ansible_become_user").asString(), "pg");
  // configured lists only what came from the configuration, so a host's own value must have no
  // entry there.
  EXPECT_EQ(own.configured.count("ansible_user"), 0u);
  EXPECT_EQ(own.configured.at("ansible_become_user"), "/p/ansible.cfg become_user");

  // A host without any variables must get a map to hold the defaults.
  inventoryHost bare{"web2", std::nullopt, {}};
  applyConfigDefaults(*config, bare);
  ASSERT_TRUE(bare.vars);
  EXPECT_EQ(*bare.vars->at("ansible_user").asString(), "carol");
  // The variable's name at the start of the message gives way to the place where the value was
  // set, and the rest of the text stays.
  EXPECT_EQ(nameSettingSource(bare, "ansible_user: not plain text"),
            "ANSIBLE_REMOTE_USER: not plain text");
  EXPECT_EQ(nameSettingSource(bare, "ansible_ssh_common_args: \"-F\" is not supported"),
            "/p/ansible.cfg ssh_common_args: \"-F\" is not supported");
  // For the first host the user is its own, so the same message must stay unchanged.
  EXPECT_EQ(nameSettingSource(own, "ansible_user: not plain text"), "ansible_user: not plain text");
  // "ansible_users" begins with a configured name but is a different one, so only a match of the
  // whole name may be replaced.
  EXPECT_EQ(nameSettingSource(bare, "ansible_users: x"), "ansible_users: x");

  // With nothing configured, the absent variables must stay absent and not turn into an empty map.
  inventoryHost none{"web3", std::nullopt, {}};
  applyConfigDefaults(ansibleConfig{}, none);
  EXPECT_FALSE(none.vars);
}

}  // namespace
}  // namespace kestrane
