/*
 * Helpers shared by the holder tests. LibraryLog attaches a capture appender to the library logger
 * and raises the logger to DEBUG while it lives, then detaches the appender and restores the old
 * level. TempDir creates a randomly named directory under the system temp dir and removes it with
 * its contents on destruction. Both are tied to the scope of one test and cannot be copied, since
 * each copy's destructor would detach the appender or remove the directory again.
 */
#pragma once

#include "m1/fyrcore/common.hpp"

#include "koprt/testing/captureAppender.hpp"

#include <log4cplus/loglevel.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The library logger's events of DEBUG and above, as "LEVEL message" lines,
// collected while alive.
class LibraryLog {
public:
    LibraryLog()
        : m_appender(kop::testing::CaptureAppender::Attach(m1::fyrcore::GetLogger())),
          m_level(m1::fyrcore::GetLogger().getLogLevel()) {
        // m_level has already saved the previous level, because members initialise in declaration
        // order, so raising it here can be undone in the destructor.
        m1::fyrcore::GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    }
    ~LibraryLog() {
        kop::testing::CaptureAppender::Detach(m1::fyrcore::GetLogger(), m_appender);
        m1::fyrcore::GetLogger().setLogLevel(m_level);
    }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& event : kop::testing::CaptureAppender::Events(m_appender)) {
            // Events below DEBUG are dropped, so each line holds DEBUG or a higher level.
            if (event.getLogLevel() < log4cplus::DEBUG_LOG_LEVEL) continue;
            lines.push_back(log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " + event.getMessage());
        }
        // Drops the first m_skip lines that Clear marked as seen. For example, with m_skip 3 and
        // five lines, the last two are returned. The min keeps the start inside the vector if
        // there are fewer lines than m_skip.
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_skip, lines.size())),
                                        lines.end());
    }
    bool Has(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Forgets the lines so far.
    void Clear() {
        // Lines() already subtracts m_skip, so it must be zeroed first. For example, with five
        // lines and a skip of 3, leaving it would count 2 and expose three old lines again.
        m_skip = 0;
        m_skip = Lines().size();
    }

private:
    log4cplus::SharedAppenderPtr m_appender;
    log4cplus::LogLevel m_level;
    std::size_t m_skip = 0;
};

// A fresh directory under the system temp dir, removed with its files.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random draws make a name clash between test runs that execute at the same time
        // unlikely.
        m_path = std::filesystem::temp_directory_path() / ("m1holders-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if the removal fails.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Only builds the path; no file is created.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

}  // namespace
