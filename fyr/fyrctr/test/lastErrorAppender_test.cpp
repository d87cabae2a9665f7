/*
 * Checks that LastErrorAppender keeps only the last ERROR event logged on the logger it is
 * attached to or on that logger's children, stored as "logger name: message". It must do so when
 * the event comes from another thread, and Clear must empty it.
 */
#include "m1/fyrctr/commands/lastErrorAppender.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <thread>

namespace {

TEST(LastErrorAppender, KeepsTheLastErrorOfTheLoggerAndItsChildrenOnly) {
    log4cplus::Logger parent = log4cplus::Logger::getInstance("lastErrorTest");
    log4cplus::Logger loop = log4cplus::Logger::getInstance("lastErrorTest.ActivityPdc");
    log4cplus::SharedAppenderPtr appender(new m1::fyrctr::LastErrorAppender());
    // The SharedAppenderPtr owns the appender; this raw pointer stays valid while `appender` holds
    // it.
    auto* errors = static_cast<m1::fyrctr::LastErrorAppender*>(appender.get());
    parent.addAppender(appender);

    EXPECT_EQ(errors->Last(), "");
    LOG4CPLUS_WARN(loop, "slow cycle");
    EXPECT_EQ(errors->Last(), "");
    // Logged from a loop's own thread, read on another.
    kop::testing::TestThread([&] { LOG4CPLUS_ERROR(loop, "std::exception: no file. Exiting ActivityPdc activity."); }).join();
    // "elsewhere" is not below "lastErrorTest", so this error must not replace the one kept above.
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("elsewhere"), "not below the logger");
    EXPECT_EQ(errors->Last(), "lastErrorTest.ActivityPdc: std::exception: no file. Exiting ActivityPdc activity.");
    errors->Clear();
    EXPECT_EQ(errors->Last(), "");

    parent.removeAppender(appender);
}

}  // namespace
