/*
 * Hands out two named log4cplus loggers, each looked up once and kept in a function static, and
 * sets up basic console logging whose stdout appender flushes after every event.
 */
#include "koprt/frameworkLogger.hpp"

#include <log4cplus/configurator.h>

namespace kop {

log4cplus::Logger& GetLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    return logger;
}

log4cplus::Logger& GetSmLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(SM_LOGGER_NAME);
    return logger;
}

namespace {

class FlushedBasicConfigurator : public log4cplus::BasicConfigurator {
public:
    FlushedBasicConfigurator() { properties.setProperty("appender.STDOUT.ImmediateFlush", "true"); }
};

}  // namespace

void ConfigureBasicLogging() { FlushedBasicConfigurator().configure(); }

}  // namespace kop
