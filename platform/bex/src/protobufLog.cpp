// libprotobuf writes its messages to standard error by default, where they
// break into the program's log lines; they go through the framework's logger.
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"

#include <google/protobuf/stubs/logging.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace {

void ToLogger(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
    log4cplus::Logger& logger = kop::GetLogger();
    const std::string text = "libprotobuf " + std::string(file != nullptr ? file : "") + ":" + std::to_string(line) +
                             ": " + kop::Helper::Printable(message);
    switch (level) {
        case google::protobuf::LOGLEVEL_INFO:
            LOG4CPLUS_INFO(logger, text);
            break;
        case google::protobuf::LOGLEVEL_WARNING:
            LOG4CPLUS_WARN(logger, text);
            break;
        case google::protobuf::LOGLEVEL_ERROR:
            LOG4CPLUS_ERROR(logger, text);
            break;
        default:
            LOG4CPLUS_FATAL(logger, text);
            break;
    }
}

// Installed as the library loads, before any thread can use libprotobuf
// (the handler itself is not thread-safe to set).
[[maybe_unused]] const bool INSTALLED = [] {
    google::protobuf::SetLogHandler(&ToLogger);
    return true;
}();

}  // namespace
