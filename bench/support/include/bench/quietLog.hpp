#pragma once

#include <log4cplus/configurator.h>
#include <log4cplus/logger.h>

namespace m1::bench {

// Loggers write warnings and errors to the console, diagnostics stay off (as
// on an operational host); without an appender the first line logged prints
// an error about the missing appender instead. Call after log4cplus's
// Initializer.
inline void QuietLogging() {
    log4cplus::BasicConfigurator::doConfigure();
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

}  // namespace m1::bench
