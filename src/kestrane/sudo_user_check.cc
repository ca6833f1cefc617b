/*
 * Collects the --sudo-user values from the option words and turns the first one that
 * base::userNameProblem objects to into an error.
 */
#include "kestrane/sudo_user_check.h"

#include <optional>
#include <string_view>

#include "base/shell_quote.h"
#include "base/user_name_check.h"
#include "kestrane/common/zembo_value_flags.h"

namespace kestrane {

namespace {

std::vector<std::string> sudoUserValues(const std::vector<std::string>& zemboFlags) {
  constexpr std::string_view kAttached = "--sudo-user=";
  std::vector<std::string> values;
  for (size_t i = 0; i < zemboFlags.size(); ++i) {
    const std::string& word = zemboFlags[i];
    // A value option takes the next word with it, whatever that word looks like: in {"--before",
    // "--sudo-user=a:b"} the second word is skipped as the value of --before and never reaches the
    // attached form below.
    if (isZemboValueFlag(word)) {
      if (i + 1 == zemboFlags.size()) break;  // no value: zembo reports it
      if (word == "--sudo-user") values.push_back(zemboFlags[i + 1]);
      ++i;
    } else if (word.starts_with(kAttached)) {
      values.push_back(word.substr(kAttached.size()));
    }
  }
  return values;
}

}  // namespace

base::maybeError checkSudoUsers(const std::vector<std::string>& zemboFlags) {
  for (const auto& user : sudoUserValues(zemboFlags)) {
    if (user.empty()) continue;
    if (auto problem = base::userNameProblem(user)) {
      return base::error("invalid --sudo-user " + base::goQuote(user) + ": " + *problem);
    }
  }
  return std::nullopt;
}

}  // namespace kestrane
