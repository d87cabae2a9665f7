/*
 * Tests kop::Timer against a real SMAdapter. SetUp writes a one-state chart in which event T.Tick
 * triggers action T.Count, which increments m_ticks, and starts the state machine on it. Each
 * phase runs the io_context for a fixed time, then checks the tick count.
 */
#include "koprt/actionMgr.hpp"
#include "koprt/smAdapter.hpp"
#include "koprt/timer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class Actions : public kop::ActionMgr {
public:
    // Empty: the test adds its one action in SetUp.
    void CreateActions(kop::Application&) override {}
    void CreateActivities(kop::Application&) override {}
};

// A chart whose only action counts the timer's event.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_chart = fs::temp_directory_path() / ("timer_chart_" + std::to_string(getpid()) + ".xml");
        std::ofstream(m_chart) << "<scxml><state id=\"S\"><transition event=\"T.Tick\">"
                                "<action name=\"T.Count\"/></transition></state></scxml>";
        m_actions.AddAction(std::make_unique<kop::ActionCallback>("T.Count", [this](stagr::Context*) { ++m_ticks; }));
        m_sm.Start(m_chart.string(), {}, m_actions);
    }
    void TearDown() override { fs::remove(m_chart); }

    // Runs the loop for `ms` milliseconds.
    void RunFor(int ms) {
        boost::asio::steady_timer end(m_io, std::chrono::milliseconds(ms));
        // The end timer keeps run busy for the full period even when the timer under test has
        // nothing pending.
        end.async_wait([this](const boost::system::error_code&) { m_io.stop(); });
        // run returns once stop was called, and the context stays stopped until restart.
        m_io.restart();
        m_io.run();
    }

    fs::path m_chart;
    boost::asio::io_context m_io;
    kop::SMAdapter m_sm{m_io};
    Actions m_actions;
    int m_ticks = 0;
};

TEST_F(TimerTest, FiresOnceCancelsAndReinstallsWithoutDoubleFiring) {
    kop::Timer timer(m_io, m_sm, std::make_shared<kop::AnyEvent>("T.Tick"));
    timer.Install(10);
    RunFor(80);
    EXPECT_EQ(m_ticks, 1);

    timer.Install(10);
    // Cancelling right after Install gives no tick, although the 10 ms expiry falls well inside
    // the 40 ms run.
    timer.Cancel();
    RunFor(40);
    EXPECT_EQ(m_ticks, 1);

    timer.Install(10);
    timer.Install(20);  // replaces the pending expiry
    RunFor(80);
    // Both installs together give one tick, which raises the count from 1 to 2.
    EXPECT_EQ(m_ticks, 2);
}

}  // namespace
