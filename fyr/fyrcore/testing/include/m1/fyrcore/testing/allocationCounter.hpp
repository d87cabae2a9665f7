#pragma once

#include <cstddef>

namespace m1::test {

// Counts the calls of the global operator new made by the calling thread, so
// that a test can show a real-time path allocates nothing. Counting is off in
// sanitizer builds, which bring their own allocator.
bool AllocationCountingAvailable();
std::size_t AllocationsOnThisThread();

}  // namespace m1::test
