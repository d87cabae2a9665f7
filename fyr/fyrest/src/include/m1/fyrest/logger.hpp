#pragma once

#include <log4cplus/logger.h>

namespace m1::fyrest {

// The component logger "fyrest".
log4cplus::Logger& GetLogger();

}  // namespace m1::fyrest
