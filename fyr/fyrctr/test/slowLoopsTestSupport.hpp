#pragma once

// Shared by the tests of the PDC, FDC, LUT and publisher loops: a data
// context on shared-memory objects of the test's own, an application whose
// state machine runs on the test's thread, and a chart that runs one loop.

#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include "m1/fyrctr/config/logger.hpp"

#include "koprt/actionMgr.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "quor/app/application.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace m1::fyrctr::slowloops {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory of the test's own under the system's temporary directory.
inline fs::path FreshDir(const std::string& what) {
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path() /
                         ("m1-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

using kop::testing::WaitFor;

// The running chart's one state runs the activity; the error event moves it to "Failed".
class OneActivityMgr : public kop::ActionMgr {
public:
    explicit OneActivityMgr(std::unique_ptr<stagr::Activity> activity) { AddActivity(std::move(activity)); }
    void CreateActions(kop::Application&) override {}
    void CreateActivities(kop::Application&) override {}
};

// A data context on objects of its own and an application around it; a
// fixture derives from it beside its test base.
class LoopEnv {
protected:
    LoopEnv() { m_data->Init(); }
    ~LoopEnv() {
        if (m_chart_started) m_app.GetSMAdapter().Stop();
        m_actions.reset();
        m_data.reset();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    Config& Cfg() { return m_data->GetConfig(); }

    // Starts a chart whose state "Running" runs the activity, on this thread.
    template <class A>
    A& StartInChart(std::unique_ptr<A> activity) {
        A& ref = *activity;
        m_actions = std::make_unique<OneActivityMgr>(std::move(activity));
        const fs::path chart = m_dir / "chart.xml";
        std::ofstream(chart) << "<?xml version=\"1.0\"?>\n"
                                "<scxml xmlns=\"http://www.w3.org/2005/07/scxml\" version=\"1.0\" initial=\"Running\">\n"
                                "  <state id=\"Running\">\n"
                                "    <invoke src=\""
                             << ref.getId()
                             << "\"/>\n"
                                "    <transition event=\"EventsApp.Error\" target=\"Failed\"/>\n"
                                "  </state>\n"
                                "  <state id=\"Failed\"/>\n"
                                "</scxml>\n";
        m_app.GetSMAdapter().Start(chart.string(), {}, *m_actions);
        m_chart_started = true;
        return ref;
    }

    // Runs the application's event loop on this thread until the chart is in
    // `state`, for at most `limit`, scaled.
    bool RunChartUntil(const std::string& state, std::chrono::milliseconds limit = 20s) {
        auto& io = m_app.GetIoContext();
        const auto end = std::chrono::steady_clock::now() + kop::testing::ScaledWait(limit);
        while (m_app.GetSMAdapter().GetState() != state && std::chrono::steady_clock::now() < end) {
            io.restart();
            io.run_for(5ms);
        }
        return m_app.GetSMAdapter().GetState() == state;
    }

    // Runs the activity in the chart until its error event has moved the chart
    // to "Failed" and its thread has ended; the ERROR lines of its logger.
    template <class A>
    std::vector<std::string> ErrorsUntilFailed(std::unique_ptr<A> activity) {
        log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME + "." + activity->getId());
        auto capture = kop::testing::CaptureAppender::Attach(logger);
        auto& loop = StartInChart(std::move(activity));
        EXPECT_TRUE(RunChartUntil("Failed"));
        EXPECT_TRUE(WaitFor([&] { return !loop.IsRunning(); }));
        kop::testing::CaptureAppender::Detach(logger, capture);
        std::vector<std::string> errors;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            if (event.getLogLevel() == log4cplus::ERROR_LOG_LEVEL) errors.push_back(event.getMessage());
        }
        return errors;
    }

    fs::path m_dir = FreshDir("slowloops");
    m1::norvel::testing::ScopedShmPrefix m_prefix{"t15-"};  // before the data context, which opens the objects
    std::unique_ptr<DataContext> m_data = std::make_unique<DataContext>();
    quor::app::Application m_app{"fyrctr", *m_data};
    std::unique_ptr<OneActivityMgr> m_actions;
    bool m_chart_started = false;
};

class LoopTest : public ::testing::Test, protected LoopEnv {};

}  // namespace m1::fyrctr::slowloops
