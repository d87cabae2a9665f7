#include "koprt/assert.hpp"

#include "koprt/frameworkLogger.hpp"

#include <log4cplus/loggingmacros.h>

namespace kop {

bool Assert(bool condition, const char* file, const char* function, int line) {
    if (!condition) {
        LOG4CPLUS_ERROR(GetLogger(), "Assertion failed at " << file << ":" << line << " in " << function);
    }
    return condition;
}

}  // namespace kop
