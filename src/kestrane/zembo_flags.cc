// Reading the pass-through options with zembo's parser, and the suggestion.
#include "kestrane/zembo_flags.h"

#include <algorithm>

#include "kestrane/options.h"
#include "zembo/inputs/options.h"

namespace kestrane {

namespace {

// The number of single-letter insertions, deletions, changes and swaps of
// neighbours that turn one text into the other.
size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; the extra row
  // and column stand for an empty prefix.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
      // Swapped neighbours cost one edit instead of two changes: "--sduo" is 1 away from "--sudo".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

constexpr std::string_view kUnknownFlag = "unknown flag: ";

}  // namespace

std::string nearestOption(std::string_view given, const std::vector<std::string>& known) {
  constexpr size_t kNear = 2;
  // Starts one past the limit, so a name 3 or more edits away never becomes nearest. One at
  // exactly 3 may set tie, which a nearer name clears again.
  size_t best = kNear + 1;
  std::string nearest;
  bool tie = false;
  for (const auto& name : known) {
    size_t d = editDistance(given, name);
    if (d < best) {
      best = d;
      nearest = name;
      tie = false;
    } else if (d == best && name != nearest) {
      tie = true;
    }
  }
  return tie ? "" : nearest;
}

base::maybeError checkZemboFlags(const std::vector<std::string>& zemboFlags) {
  auto parsed = zembo::parseOptions(zemboFlags);
  if (parsed) return std::nullopt;
  std::string message = parsed.err().message();
  // Only an unknown long flag gets a suggestion; other parser messages, such as that for an
  // unknown shorthand, pass on unchanged.
  if (!message.starts_with(kUnknownFlag)) return base::error(message);
  const std::string given = message.substr(kUnknownFlag.size());
  const std::vector<std::string> own = ownOptionNames();
  std::vector<std::string> known = zembo::longOptionNames();
  known.insert(known.end(), own.begin(), own.end());
  const std::string nearest = nearestOption(given, known);
  // Must come before the suggestion: an own option is at distance 0 from itself, so the user would
  // be told to use the very word given.
  if (std::find(own.begin(), own.end(), given) != own.end()) {
    return base::error(message + " (" + given +
                       " is kestrane's own option: it goes before every other argument)");
  }
  if (nearest.empty()) return base::error(message);
  return base::error(message + " (did you mean " + nearest + "?)");
}

}  // namespace kestrane
