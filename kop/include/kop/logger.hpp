#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <sstream>
#include <string>

namespace kop {

enum LogLevel {
    ERROR = 0,
    WARNING,
    STATE,
    EVENT,
    GUARD,
    ACTION,
    INFO,
    DEBUG,
    DEBUG1,
    DEBUG2,
    DEBUG3,
    DEBUG4,
    TRACE
};

// Small console line builder. A temporary collects one line and prints it,
// time-stamped, when it is destroyed and console output is on.
class Logger {
public:
    Logger();
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::ostream& Get(LogLevel level);

    static int& ReportingLevel();
    static bool& EnableConsole();
    static bool& EnableLogMon();
    static std::string& ModuleName();
    static std::string LevelToString(LogLevel level);

    // Whether a statement of this level produces anything at all.
    static bool IsActive(LogLevel level) {
        return static_cast<int>(level) <= ReportingLevel() && (EnableConsole() || EnableLogMon());
    }

private:
    std::ostringstream m_os;
};

void LogTraceFunction(LogLevel level, const char* file, const char* function, int line);

}  // namespace kop

// Console log statement: the text is built only when the line is produced.
#define KOP_LOG(level, text)                                                                   \
    do {                                                                                       \
        if (::kop::Logger::IsActive(level)) {                                                  \
            ::kop::Logger().Get(level) << __FILE__ << ":" << __LINE__ << " " << text;          \
        }                                                                                      \
    } while (false)

#define KOP_LOG_TRACE_FUNCTION() ::kop::LogTraceFunction(::kop::TRACE, __FILE__, __func__, __LINE__)

// log4cplus entry line: source path, short function name and line at TRACE.
#define M1_LOG_ENTRY(logger) LOG4CPLUS_TRACE(logger, __FILE__ << " " << __func__ << " " << __LINE__)
