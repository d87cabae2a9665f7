#pragma once

#include <log4cplus/appender.h>

#include <mutex>
#include <string>

namespace m1::fyrctr {

// Keeps the text of the last ERROR (or worse) line logged below the logger it
// is attached to, so that the error state can tell the online database why a
// loop stopped. Appending happens on the failing loop's thread, once, as the
// loop ends; reading happens on the main thread.
class LastErrorAppender : public log4cplus::Appender {
public:
    LastErrorAppender();
    ~LastErrorAppender() override;

    void close() override;

    // Empty until an error has been logged since the last Clear.
    std::string Last() const;
    void Clear();

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    mutable std::mutex m_mutex;
    std::string m_last;
};

}  // namespace m1::fyrctr
