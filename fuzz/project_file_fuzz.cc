// libFuzzer target for the project-file reader: any bytes must decode to a
// record or an error, never crash, hang or leak, and the lenient reading must
// accept whatever the strict one accepts, with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zembo/inputs/project_file.h"

namespace {

bool sameRecord(const zembo::configFile& a, const zembo::configFile& b) {
  return a.Exclude == b.Exclude && a.Include == b.Include && a.Sudo == b.Sudo &&
         a.Before == b.Before && a.BeforeOnly == b.BeforeOnly && a.Env.Cmd == b.Env.Cmd &&
         a.Env.Value == b.Env.Value && a.Env.Required == b.Env.Required &&
         a.Env.Allow == b.Env.Allow && a.DryRunAllow == b.DryRunAllow &&
         a.DryRunRegexAllow == b.DryRunRegexAllow && a.AcceptNewSSHKeys == b.AcceptNewSSHKeys &&
         a.QuantumWarn == b.QuantumWarn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = zembo::decodeConfig(text, true);
  auto lenient = zembo::decodeConfig(text, false);
  if (strict && (!lenient || !sameRecord(*strict, *lenient))) std::abort();
  if (!strict && strict.err().message().empty()) std::abort();
  return 0;
}
