#pragma once

#include "koprt/frameworkLogger.hpp"

#include <log4cplus/logger.h>

#include <string>

namespace m1::fyrcore {

const std::string LOGGER_NAME = "fyrcore";

// The library logger, "fyrcore", for code without a logger of its own.
log4cplus::Logger& GetLogger();

}  // namespace m1::fyrcore
