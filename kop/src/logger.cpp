/*
 * Collects one log line per Logger object in its stream and prints it from the destructor, so a
 * temporary Logger writes its line when it ends. The level, the two switches and the module name
 * are function-local statics shared by every instance. The destructor prints only while the
 * console switch is on, prefixing a local timestamp with six microsecond digits, e.g. tv_usec 42
 * gives ".000042".
 */
#include "kop/logger.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace kop {

namespace {
constexpr std::array<const char*, 13> LEVEL_NAMES = {"ERROR",  "WARNING", "STATE",  "EVENT",  "GUARD",
                                                     "ACTION", "INFO",    "DEBUG",  "DEBUG1", "DEBUG2",
                                                     "DEBUG3", "DEBUG4",  "TRACE"};
}  // namespace

Logger::Logger() = default;

Logger::~Logger() {
    // The newline is appended before the console check and is the line's only end, as the print
    // format adds none.
    m_os << std::endl;
    if (!EnableConsole()) return;
    const std::string text = m_os.str();

    timeval tv{};
    gettimeofday(&tv, nullptr);
    const time_t s = tv.tv_sec;
    tm local{};
    localtime_r(&s, &local);
    char seconds[80];
    std::strftime(seconds, sizeof(seconds), "%Y-%m-%dT%H:%M:%S", &local);
    // Six digits from the integer microseconds: formatting a double fraction
    // could round up to "1.000000" and print a time a second early.
    char micros[16];
    std::snprintf(micros, sizeof(micros), "%06ld", static_cast<long>(tv.tv_usec));
    const std::string stamp = std::string(seconds) + "." + micros;

    std::fprintf(stdout, "%s %s %s %s", stamp.c_str(), ModuleName().c_str(), ModuleName().c_str(), text.c_str());
    std::fflush(stdout);
}

std::ostream& Logger::Get(LogLevel level) {
    m_os << LevelToString(level) << " ";
    return m_os;
}

int& Logger::ReportingLevel() {
    static int level = INFO;
    return level;
}

bool& Logger::EnableConsole() {
    static bool enabled = false;
    return enabled;
}

bool& Logger::EnableLogMon() {
    static bool enabled = false;
    return enabled;
}

std::string& Logger::ModuleName() {
    static std::string name;
    return name;
}

// Level values index the name table directly, and .at throws std::out_of_range for 13 or more.
std::string Logger::LevelToString(LogLevel level) { return LEVEL_NAMES.at(static_cast<size_t>(level)); }

void LogTraceFunction(LogLevel level, const char* file, const char* function, int line) {
    if (Logger::IsActive(level)) {
        // The temporary Logger is destroyed at the end of this statement, which prints the line.
        Logger().Get(level) << file << ":" << line << " " << function;
    }
}

}  // namespace kop
