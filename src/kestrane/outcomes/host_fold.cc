// Splitting names at their last run of digits and joining runs of numbers.
#include "kestrane/outcomes/host_fold.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace kestrane {

namespace {

// A name as prefix, number and suffix; `width` is the digit count of a
// number written with a leading zero, 0 for one written without.
struct splitName {
  std::string prefix, suffix;
  unsigned long long number = 0;
  size_t width = 0;
  std::string digits;
};

// Longer digit runs than this are kept as plain text.
constexpr size_t kMaxDigits = 18;

bool splitAtLastNumber(const std::string& name, splitName& out) {
  size_t end = name.find_last_of("0123456789");
  if (end == std::string::npos) return false;
  size_t begin = end;
  while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
  out.digits = name.substr(begin, end + 1 - begin);
  if (out.digits.size() > kMaxDigits) return false;
  out.prefix = name.substr(0, begin);
  out.suffix = name.substr(end + 1);
  out.number = std::stoull(out.digits);
  out.width = out.digits.size() > 1 && out.digits[0] == '0' ? out.digits.size() : 0;
  return true;
}

std::string numberText(unsigned long long n, size_t width) {
  std::string text = std::to_string(n);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// "01-05,07" for the numbers of one fold.
std::string rangesText(std::vector<unsigned long long> numbers, size_t width) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += numberText(numbers[i], width);
    if (j > i) out.append("-").append(numberText(numbers[j], width));
    i = j + 1;
  }
  return out;
}

struct fold {
  std::string prefix, suffix, firstName;
  size_t width = 0;
  std::vector<unsigned long long> numbers;
  bool plain = false;  // a name with no number to fold on
};

}  // namespace

std::string foldHostNames(const std::vector<std::string>& names) {
  // web10 joins web01..web09 when there are such: the widths written with a
  // leading zero, per prefix and suffix.
  std::set<std::tuple<std::string, std::string, size_t>> padded;
  for (const auto& name : names) {
    splitName split;
    if (splitAtLastNumber(name, split) && split.width > 0) {
      padded.emplace(split.prefix, split.suffix, split.width);
    }
  }
  std::vector<fold> folds;
  std::map<std::tuple<std::string, std::string, size_t>, size_t> foldOf;
  for (const auto& name : names) {
    splitName split;
    if (!splitAtLastNumber(name, split)) {
      folds.push_back({.firstName = name, .plain = true});
      continue;
    }
    if (split.width == 0 && padded.count({split.prefix, split.suffix, split.digits.size()})) {
      split.width = split.digits.size();
    }
    auto key = std::make_tuple(split.prefix, split.suffix, split.width);
    auto [it, fresh] = foldOf.emplace(key, folds.size());
    if (fresh) {
      folds.push_back({.prefix = split.prefix,
                       .suffix = split.suffix,
                       .firstName = name,
                       .width = split.width});
    }
    folds[it->second].numbers.push_back(split.number);
  }
  std::string out;
  for (const auto& f : folds) {
    if (!out.empty()) out += ',';
    if (f.plain || f.numbers.size() == 1) {
      out += f.firstName;
    } else {
      out += f.prefix + "[" + rangesText(f.numbers, f.width) + "]" + f.suffix;
    }
  }
  return out;
}

}  // namespace kestrane
