#pragma once

// The body of every fuzz target: one input through one check

#include "checks/checks.h"

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs the check on the input; a failed check stops the process, which
// libFuzzer reports with the input
int runOne(Check, const uint8_t* data, size_t size);

} // namespace fuzz
