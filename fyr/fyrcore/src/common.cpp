/*
 * Creates one shared logger on first call and returns it.
 */
#include "m1/fyrcore/common.hpp"

namespace m1::fyrcore {

log4cplus::Logger& GetLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    return logger;
}

}  // namespace m1::fyrcore
