/*
 * Returns the component logger, looked up once by name and then reused.
 */
#include "m1/fyrest/logger.hpp"

#include "m1/fyrest/constants.hpp"

namespace m1::fyrest {

log4cplus::Logger& GetLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    return logger;
}

}  // namespace m1::fyrest
