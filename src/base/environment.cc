/*
 * Keeps each variable as one whole NAME=VALUE string in a vector and searches it from the front,
 * so reading, replacing and removing share one matching rule and the order of the entries
 * survives. A view returned by get points into those strings, so a later change to the entries can
 * leave it dangling.
 */
#include "base/environment.h"

#include <algorithm>

extern char** environ;

namespace base {

namespace {

bool names(std::string_view entry, std::string_view name) {
  // The '=' must come right after the name: "A" matches "A=1" but not "AB=1". The size check keeps
  // the index inside the entry.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

bool validName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos;
}

}  // namespace

environment environment::current() {
  environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries_.emplace_back(*e);
  return env;
}

std::vector<std::string>::iterator environment::find(std::string_view name) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [name](const std::string& e) { return names(e, name); });
}

std::optional<std::string_view> environment::get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (names(e, name)) return std::string_view(e).substr(name.size() + 1);
  }
  return std::nullopt;
}

void environment::set(std::string_view name, std::string_view value) {
  if (!validName(name)) return;
  std::string entry = std::string(name) + "=" + std::string(value);
  auto found = find(name);
  if (found != entries_.end()) {
    *found = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
}

void environment::unset(std::string_view name) {
  // Removes duplicates too, which environ may hold; otherwise get would then find the next one.
  std::erase_if(entries_, [name](const std::string& e) { return names(e, name); });
}

size_t environment::bytes() const {
  size_t n = 0;
  for (const auto& e : entries_) n += e.size() + 1;
  return n;
}

std::vector<char*> environment::envp() const {
  std::vector<char*> pointers;
  for (const auto& e : entries_) pointers.push_back(const_cast<char*>(e.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace base
