/*
 * Reports a failed assertion through the framework logger and returns the condition unchanged, so
 * a caller can log and branch on the same test.
 */
#include "koprt/assert.hpp"

#include "koprt/frameworkLogger.hpp"

#include <log4cplus/logger.h>

#include <ostream>
#include <sstream>

namespace kop {

void WriteAssertionFailure(std::ostream& os, const char* file, const char* function, int line) {
    os << "Assertion failed at " << file << ":" << line << " in " << function;
}

bool Assert(bool condition, const char* file, const char* function, int line) {
    if (!condition) {
        log4cplus::Logger logger = GetLogger();
        // The message is only built when ERROR is enabled; forcedLog then writes it without
        // checking the level again.
        if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
            std::ostringstream text;
            WriteAssertionFailure(text, file, function, line);
            logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, text.str(), file, line);
        }
    }
    return condition;
}

}  // namespace kop
