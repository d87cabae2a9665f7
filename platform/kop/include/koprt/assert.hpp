#pragma once

#include <iosfwd>

namespace kop {

// Invariant check: returns the condition; a failed check is logged at ERROR on
// the framework logger with its source location. Callers stop the operation
// when it returns false.
bool Assert(bool condition, const char* file, const char* function, int line);

// The text of a failed check's line, for a caller that reports it later (off
// a real-time path) as Assert would have.
void WriteAssertionFailure(std::ostream& os, const char* file, const char* function, int line);

}  // namespace kop

#define KOP_ASSERT(cond) ::kop::Assert(static_cast<bool>(cond), __FILE__, __func__, __LINE__)
