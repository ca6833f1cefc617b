/*
 * Looks an argument up in the flag table by linear, case-sensitive, exact comparison.
 */
#include "kestrane/common/zembo_value_flags.h"

#include <algorithm>

namespace kestrane {

bool isZemboValueFlag(std::string_view arg) {
  return std::find(kZemboValueFlags.begin(), kZemboValueFlags.end(), arg) != kZemboValueFlags.end();
}

}  // namespace kestrane
