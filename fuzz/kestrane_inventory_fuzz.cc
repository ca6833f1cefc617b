// Fuzzes the decoding of Ansible's inventory output and the text forms of
// the values in it. Input: any text, taken as the output of
// "ansible-inventory --list", of "--host" and of "ansible --list-hosts".
// Every decoded value must survive a round trip through its compact JSON, and
// every number's text must read back as the same number.
#include <cmath>
#include <cstdlib>
#include <string>

#include "kestrane/inventory/format_value.h"
#include "kestrane/inventory/inventory.h"
#include "kestrane/inventory/json_value.h"

namespace {

void checkNumbers(const kestrane::jsonValue& value) {
  if (const double* d = value.asNumber()) {
    if (!std::isfinite(*d)) std::abort();
    if (std::strtod(kestrane::formatNumber(*d).c_str(), nullptr) != *d) std::abort();
    if (std::strtod(kestrane::jsonNumber(*d).c_str(), nullptr) != *d) std::abort();
  } else if (const auto* items = value.asArray()) {
    for (const auto& item : *items) checkNumbers(item);
  } else if (const auto* members = value.asObject()) {
    for (const auto& [key, member] : *members) checkNumbers(member);
  }
}

void checkVars(const kestrane::hostVars& vars) {
  const kestrane::jsonValue whole{vars};
  const std::string json = kestrane::toJson(whole);
  auto again = kestrane::decodeHostVars(json);
  if (!again || kestrane::toJson(kestrane::jsonValue{*again}) != json) std::abort();
  for (const auto& [name, value] : vars) {
    kestrane::formatValue(value);
    checkNumbers(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto inventory = kestrane::decodeInventory(text)) {
    for (const auto& [host, vars] : inventory->Hostvars) {
      if (vars) checkVars(*vars);
    }
  }
  if (auto vars = kestrane::decodeHostVars(text)) checkVars(*vars);
  kestrane::parseHostList(text);
  return 0;
}
