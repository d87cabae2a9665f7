#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <vector>

namespace kop::testing {

// Keeps every event logged to one logger while it lives, for tests that check
// log lines. Attach it with Attach, read the events with Events.
class CaptureAppender : public log4cplus::Appender {
public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}

    // Adds a new capture to `logger` and returns it; the logger keeps it alive
    // until Detach.
    static log4cplus::SharedAppenderPtr Attach(log4cplus::Logger& logger) {
        log4cplus::SharedAppenderPtr appender(new CaptureAppender);
        logger.addAppender(appender);
        return appender;
    }
    static void Detach(log4cplus::Logger& logger, log4cplus::SharedAppenderPtr& appender) {
        logger.removeAppender(appender);
    }
    static std::vector<log4cplus::spi::InternalLoggingEvent> Events(const log4cplus::SharedAppenderPtr& appender) {
        auto* capture = dynamic_cast<CaptureAppender*>(appender.get());
        if (capture == nullptr) return {};
        std::lock_guard<std::mutex> lock(capture->m_mutex);
        return capture->m_events;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }

private:
    std::mutex m_mutex;
    std::vector<log4cplus::spi::InternalLoggingEvent> m_events;
};

}  // namespace kop::testing
