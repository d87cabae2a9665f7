/*
 * Keeps the logger name and message of the latest error event under a mutex; Last copies it out
 * and Clear empties it.
 */
#include "m1/fyrctr/commands/lastErrorAppender.hpp"

#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

namespace m1::fyrctr {

// Below this threshold the base skips events, so append sees only ERROR and worse.
LastErrorAppender::LastErrorAppender() { setThreshold(log4cplus::ERROR_LOG_LEVEL); }

// log4cplus requires a derived appender to close itself.
LastErrorAppender::~LastErrorAppender() { destructorImpl(); }

void LastErrorAppender::close() { closed = true; }

std::string LastErrorAppender::Last() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

void LastErrorAppender::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last.clear();
}

void LastErrorAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = event.getLoggerName() + ": " + event.getMessage();
}

}  // namespace m1::fyrctr
