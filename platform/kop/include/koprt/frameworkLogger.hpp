#pragma once

#include <log4cplus/logger.h>

#include <string>

namespace kop {

// log4cplus logger names of the framework, its state machine and the application.
const std::string LOGGER_NAME = "kop";
const std::string SM_LOGGER_NAME = "kop.sm";
const std::string APP_LOGGER_NAME = "app";

// The framework's own log4cplus logger, named "kop".
log4cplus::Logger& GetLogger();
// The state machine's logger, named "kop.sm".
log4cplus::Logger& GetSmLogger();

// log4cplus's basic configuration (one console appender on standard output,
// root at DEBUG), flushed after every line: a line is in the file it goes to
// when it is written, so a process that is killed loses none.
void ConfigureBasicLogging();

}  // namespace kop
