/*
 * Checks that log lines written after ConfigureBasicLogging reach standard output before the
 * process dies. A forked child sends its standard output to a temp file, logs two lines and kills
 * itself with SIGKILL, which leaves no chance to flush at exit; the parent waits for it and
 * compares the whole file.
 */
#include "koprt/frameworkLogger.hpp"

#include <gtest/gtest.h>

#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A process whose standard output is a file, killed right after it logged:
// the line is in the file all the same.
TEST(FrameworkLogger, BasicLoggingFlushesEveryLineBeforeAKill) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("basicLogging-" + std::to_string(::getpid()) + ".log"))
                                 .string();
    // Forked so that the kill ends only the child, while the test process survives to read the
    // file.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        log4cplus::Initializer initializer;
        kop::ConfigureBasicLogging();
        LOG4CPLUS_DEBUG(log4cplus::Logger::getInstance("probe"), "first line");
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance("probe"), "last line before the kill");
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    // The DEBUG line must be present too, so basic logging lets DEBUG through, in the form "LEVEL
    // - message".
    EXPECT_EQ(text.str(), "DEBUG - first line\nINFO - last line before the kill\n");
    std::filesystem::remove(file);
}

}  // namespace
