/*
 * Prints without ending the process; the caller passes the 1 on.
 */
#include "kestrane/fail.h"

#include <iostream>

namespace kestrane {

int fail(const base::error& err) {
  std::cerr << "Error: " << err.message() << "\n" << std::flush;
  return 1;
}

}  // namespace kestrane
