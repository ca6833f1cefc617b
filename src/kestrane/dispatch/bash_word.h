// Words for the bash that GNU parallel starts for each job: every word reaches
// zembo exactly as given.
//
//   shellWord("a b")                  -> $'a b'
//   shellJoin({"zembo", "it's"})      -> zembo $'it\'s'
//   escapeQuotes("o'neil")            -> o'\''neil   (for a place between '...')
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// One word for bash: unchanged when it is non-empty and only of ASCII letters,
// digits and @%+=:,./-_, else $'...' with \ ' newline and tab escaped.
std::string shellWord(std::string_view word);

// The words, each made one word by shellWord, joined with single blanks.
std::string shellJoin(const std::vector<std::string>& words);

// The text with each ' written as '\'' for a place between single quotes.
std::string escapeQuotes(const std::string& text);

}  // namespace kestrane
