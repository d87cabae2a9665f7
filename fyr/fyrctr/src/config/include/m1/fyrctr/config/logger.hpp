#pragma once

#include <log4cplus/logger.h>

#include <string>

namespace m1::fyrctr {

const std::string LOGGER_NAME = "fyrctr";

// The controller's logger, "fyrctr", shared by every controller class and loop.
log4cplus::Logger& GetLogger();

}  // namespace m1::fyrctr
