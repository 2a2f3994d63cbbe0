#pragma once

#include <cstdint>

namespace vdr::test {

// The heap allocations (operator new) the calling thread made so far. Using it
// replaces the program's global operator new with a counting one, so that a
// test can count what one call costs on the thread that makes it, whatever the
// worker threads do meanwhile.
std::uint64_t threadAllocations();

}  // namespace vdr::test
