// How kestrane ends on an error of its own: "Error: <message>" on standard
// error and exit status 1.
#pragma once

#include "base/error.h"

namespace kestrane {

// Prints the error and returns the exit status for it.
int fail(const base::error& err);

}  // namespace kestrane
