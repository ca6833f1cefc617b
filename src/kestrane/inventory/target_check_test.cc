#include "kestrane/inventory/target_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane {
namespace {

jsonValue str(std::string s) { return {std::move(s)}; }

TEST(TargetCheck, NamesThePartOfEachTargetThatCannotGoOnTheLine) {
  struct testCase {
    inventoryHost found;
    std::string resolved;
    std::string want;  // empty: the target is fine
  };
  const std::vector<testCase> cases = {
      {{.name = "web1"}, "web1", ""},
      {{.name = "web1",
        .vars = hostVars{{"ansible_host", str("10.0.0.1")}, {"ansible_user", str("deploy")}}},
       "deploy@10.0.0.1",
       ""},
      {{.name = "-oX=y"}, "-oX=y", R"(invalid host "-oX=y": name begins with "-")"},
      {{.name = ":::"}, ":::", R"(invalid host ":::": name is GNU parallel's separator ":::")"},
      {{.name = "web1", .vars = hostVars{{"ansible_host", str("-oProxyCommand=x")}}},
       "-oProxyCommand=x",
       R"(invalid host "web1": ansible_host begins with "-")"},
      {{.name = "web1", .vars = hostVars{{"ansible_host", str("10.0.0.1\nx")}}},
       "10.0.0.1\nx",
       R"(invalid host "web1": ansible_host holds a control character)"},
      // The user is checked on its own: its problem is named, not the target's.
      {{.name = "web1",
        .vars =
            hostVars{{"ansible_host", str("10.0.0.1")}, {"ansible_user", str("-oProxyCommand=x")}}},
       "-oProxyCommand=x@10.0.0.1",
       R"(invalid host "web1": ansible_user begins with "-")"},
      {{.name = "web1", .vars = hostVars{{"ansible_user", str("::::")}}},
       "::::@web1",
       R"(invalid host "web1": ansible_user is GNU parallel's separator "::::")"},
      // A target that came from elsewhere (a configured user, a default) is
      // checked as it goes on the line, whatever the inventory said.
      {{.name = "web1"},
       "-oProxyCommand=x",
       R"(invalid host "web1": target "-oProxyCommand=x" begins with "-")"},
      {{.name = "web1", .vars = hostVars{}},
       "::::+",
       R"(invalid host "web1": target "::::+" is GNU parallel's separator "::::+")"},
      {{.name = "web1", .vars = hostVars{{"ansible_host", str("10.0.0.1")}}},
       "u\r@10.0.0.1",
       R"(invalid host "web1": target "u\r@10.0.0.1" holds a control character)"},
      // Values that are not text are left to the options that read them.
      {{.name = "web1", .vars = hostVars{{"ansible_user", jsonValue{3.0}}}}, "web1", ""},
  };
  for (const auto& c : cases) {
    auto failed = checkTargets({c.found}, {hostInfo{.resolved = c.resolved, .name = c.found.name}});
    EXPECT_EQ(failed ? failed->message() : "", c.want) << c.found.name << " " << c.resolved;
  }
}

TEST(TargetCheck, OneErrorNamesEveryOffendingHostInOrder) {
  std::vector<inventoryHost> found = {{.name = "-a"}, {.name = "fine"}, {.name = "b"}};
  std::vector<hostInfo> hosts = {{.resolved = "-a"}, {.resolved = "fine"}, {.resolved = ":::"}};
  auto failed = checkTargets(found, hosts);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(),
            R"(invalid host "-a": name begins with "-"; )"
            R"(invalid host "b": target ":::" is GNU parallel's separator ":::")");
}

}  // namespace
}  // namespace kestrane
