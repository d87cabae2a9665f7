/*
 * Tests the static logger settings and the format of its console lines. The fixture saves the
 * reporting level, the console and log-monitor switches and the module name before each test, and
 * writes them back afterwards. These are process-wide references that the tests assign through, so
 * without the restore one test's settings would leak into the next. Output is captured from
 * standard output and matched against regular expressions.
 */
#include "kop/logger.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Restores the process-wide console settings after each test.
class ConsoleLogger : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = kop::Logger::ReportingLevel();
        m_console = kop::Logger::EnableConsole();
        m_log_mon = kop::Logger::EnableLogMon();
        m_module = kop::Logger::ModuleName();
    }
    void TearDown() override {
        kop::Logger::ReportingLevel() = m_level;
        kop::Logger::EnableConsole() = m_console;
        kop::Logger::EnableLogMon() = m_log_mon;
        kop::Logger::ModuleName() = m_module;
    }
    // Takes a plain function pointer, so only lambdas with no captures can be passed; standard
    // output is redirected only for that call.
    static std::string Capture(void (*statement)()) {
        ::testing::internal::CaptureStdout();
        statement();
        return ::testing::internal::GetCapturedStdout();
    }

private:
    int m_level = 0;
    bool m_console = false;
    bool m_log_mon = false;
    std::string m_module;
};

}  // namespace

TEST_F(ConsoleLogger, InitialSettingsProduceNothing) {
    // The default level is 6, which the name table below maps to INFO, and both outputs are off,
    // so even ERROR prints nothing.
    EXPECT_EQ(kop::Logger::ReportingLevel(), 6);
    EXPECT_FALSE(kop::Logger::EnableConsole());
    EXPECT_FALSE(kop::Logger::EnableLogMon());
    EXPECT_EQ(Capture([] { KOP_LOG(kop::ERROR, "x"); }), "");
}

TEST_F(ConsoleLogger, LevelFiltersLines) {
    kop::Logger::EnableConsole() = true;
    kop::Logger::ModuleName() = "mod";
    // DEBUG has a higher number than the current level, so it is dropped, while WARNING passes.
    EXPECT_EQ(Capture([] { KOP_LOG(kop::DEBUG, "hidden"); }), "");
    const std::string line = Capture([] { KOP_LOG(kop::WARNING, "shown " << 42); });
    // Expected line: a timestamp with microseconds, the module name twice, the level, the caller's
    // path and line, then the streamed message.
    const std::regex format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} mod mod WARNING .*logger_test\.cpp:\d+ shown 42\n$)");
    EXPECT_TRUE(std::regex_match(line, format)) << line;
}

TEST_F(ConsoleLogger, LogMonitorAloneBuildsButPrintsNothing) {
    kop::Logger::ReportingLevel() = kop::TRACE;
    kop::Logger::EnableLogMon() = true;
    EXPECT_EQ(Capture([] { KOP_LOG_TRACE_FUNCTION(); }), "");
}

TEST_F(ConsoleLogger, EmptyModuleNameAndTraceFunction) {
    kop::Logger::ReportingLevel() = kop::TRACE;
    kop::Logger::EnableConsole() = true;
    kop::Logger::ModuleName() = "";
    const std::string line = Capture([] { kop::LogTraceFunction(kop::TRACE, "src/a.cpp", "Run", 12); });
    // An empty module name leaves only spaces before TRACE, and the function name follows
    // file:line.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(^\S+\.\d{6}   TRACE src/a\.cpp:12 Run\n$)"))) << line;
}

TEST(LoggerLevels, NamesOfAllThirteenLevels) {
    const char* names[] = {"ERROR", "WARNING", "STATE",  "EVENT",  "GUARD",  "ACTION", "INFO",
                           "DEBUG", "DEBUG1",  "DEBUG2", "DEBUG3", "DEBUG4", "TRACE"};
    // TRACE is the last level, so the loop covers indices 0 through 12.
    for (int i = 0; i <= kop::TRACE; ++i) {
        EXPECT_EQ(kop::Logger::LevelToString(static_cast<kop::LogLevel>(i)), names[i]);
    }
}
