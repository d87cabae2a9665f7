#pragma once

#include <log4cplus/logger.h>

namespace kop {

// The framework's own log4cplus logger, named "kop".
log4cplus::Logger& GetLogger();

}  // namespace kop
