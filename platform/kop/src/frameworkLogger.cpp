#include "koprt/frameworkLogger.hpp"

namespace kop {

log4cplus::Logger& GetLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    return logger;
}

log4cplus::Logger& GetSmLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(SM_LOGGER_NAME);
    return logger;
}

}  // namespace kop
