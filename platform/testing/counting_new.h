// Counts every operator new of the program that links qz_counting_new, so that a test or a benchmark can
// show that a piece of code allocates nothing: read the count before and after it.
#pragma once

#include <cstdint>

namespace qztest {

// The number of operator new calls (all forms) since the program started.
uint64_t OperatorNewCount();

}  // namespace qztest
