#include "kestrane/inventory/become_flags.h"

#include <string_view>

#include "base/shell_quote.h"
#include "kestrane/inventory/shell_words.h"

namespace kestrane {

namespace {

// One-letter options that change what sudo runs, or run nothing.
constexpr std::string_view kForbiddenLetters = "ugsieCDRTlvVKh";
// One-letter options whose value follows, in the word or as the next word.
constexpr std::string_view kValueLetters = "ugCDRTphrtU";

constexpr std::string_view kForbiddenLong[] = {"user",
                                               "group",
                                               "shell",
                                               "login",
                                               "edit",
                                               "close-from",
                                               "chdir",
                                               "chroot",
                                               "list",
                                               "validate",
                                               "remove-timestamp",
                                               "version",
                                               "help",
                                               "command-timeout",
                                               "host",
                                               "other-user"};

base::error forbidden(const std::string& word) {
  return base::error(base::goQuote(word) +
                     " would let sudo run something other than zembo's command");
}

// getopt_long takes any unambiguous prefix of a long name.
bool forbiddenLong(std::string_view name) {
  if (name.empty()) return true;
  for (std::string_view full : kForbiddenLong) {
    if (full.starts_with(name)) return true;
  }
  return false;
}

// The word at i, one option or a group of one-letter options; i moves past a
// value that stands as the next word.
base::maybeError checkWord(const std::vector<std::string>& words, size_t& i) {
  const std::string& word = words[i];
  if (word.size() < 2 || word[0] != '-') return forbidden(word);
  if (word[1] == '-') {
    std::string_view name = std::string_view(word).substr(2);
    name = name.substr(0, name.find('='));
    return forbiddenLong(name) ? base::maybeError(forbidden(word)) : std::nullopt;
  }
  for (size_t at = 1; at < word.size(); ++at) {
    const char letter = word[at];
    if (kForbiddenLetters.find(letter) != std::string_view::npos) return forbidden(word);
    if (kValueLetters.find(letter) == std::string_view::npos) continue;
    if (at + 1 == word.size()) {
      if (++i == words.size()) return base::error(base::goQuote(word) + " needs a value");
    }
    break;
  }
  return std::nullopt;
}

}  // namespace

base::result<std::vector<std::string>> becomeFlagWords(const std::string& text) {
  auto words = splitShellWords(text);
  if (!words) return words.err().wrap("cannot split: ");
  for (size_t i = 0; i < words->size(); ++i) {
    if (auto failed = checkWord(*words, i)) return *failed;
  }
  return words;
}

}  // namespace kestrane
