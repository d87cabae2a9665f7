#pragma once

#include "m1/fyrcore/common.hpp"

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Collects the library logger's events (DEBUG and above) while alive.
class LibraryLog {
public:
    LibraryLog() : m_appender(new Collector(m_events, m_mutex)), m_level(m1::fyrcore::GetLogger().getLogLevel()) {
        m1::fyrcore::GetLogger().addAppender(m_appender);
        m1::fyrcore::GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    }
    ~LibraryLog() {
        m1::fyrcore::GetLogger().removeAppender(m_appender);
        m1::fyrcore::GetLogger().setLogLevel(m_level);
    }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    // "LEVEL message" lines, in order.
    std::vector<std::string> Lines() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool Has(const std::string& line) const {
        for (const auto& l : Lines()) {
            if (l == line) return true;
        }
        return false;
    }
    void Clear() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    class Collector : public log4cplus::Appender {
    public:
        Collector(std::vector<std::string>& events, std::mutex& mutex) : m_events(events), m_mutex(mutex) {}
        ~Collector() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            const char* level = event.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL  ? "ERROR"
                                : event.getLogLevel() >= log4cplus::WARN_LOG_LEVEL ? "WARN"
                                : event.getLogLevel() >= log4cplus::INFO_LOG_LEVEL ? "INFO"
                                                                                   : "DEBUG";
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::string(level) + " " + event.getMessage());
        }

    private:
        std::vector<std::string>& m_events;
        std::mutex& m_mutex;
    };

    std::vector<std::string> m_events;
    mutable std::mutex m_mutex;
    log4cplus::SharedAppenderPtr m_appender;
    log4cplus::LogLevel m_level;
};

// A fresh directory under the system temp dir, removed with its files.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() / ("m1holders-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

}  // namespace
