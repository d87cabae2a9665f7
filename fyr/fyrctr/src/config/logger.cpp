/*
 * Gives every caller one log4cplus logger, fetched on first use.
 */
#include "m1/fyrctr/config/logger.hpp"

namespace m1::fyrctr {

log4cplus::Logger& GetLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    return logger;
}

}  // namespace m1::fyrctr
