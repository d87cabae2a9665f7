#include "quor/sildAsyncWriter.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include "kop/config.hpp"
#include "quor/sildInterface.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string PREFIX = "tav.sild:/orv/quor/writertest/";
const std::string PATH = "/orv/quor/writertest/";

class SildAsyncWriterTest : public orv::testing::RedisTest {
protected:
    static std::string Value(const std::string& key) { return server->Cli({"HGET", "sild:" + PATH + key, "value"}); }

    // Each look at the database is a connection: a look every 10 ms.
    template <class Condition>
    static bool WaitFor(Condition&& condition) {
        return kop::testing::WaitFor(condition, kop::testing::WAIT_LIMIT, 10ms);
    }
};

TEST_F(SildAsyncWriterTest, WritesEveryKindUnderItsPrefixFromItsOwnThread) {
    kop::SildAsyncWriter writer(1s, 20ms);
    writer.SetSildPrefix(PREFIX);
    writer.Set({{"mon/i", kop::DbValue(std::int16_t{-3})},
                {"mon/big", kop::DbValue(std::uint64_t{5000000000ULL})},
                {"mon/f", kop::DbValue(1.5F)},
                {"mon/d", kop::DbValue(1765700000.125)},
                {"mon/b", kop::DbValue(true)},
                {"mon/s", kop::DbValue(std::string("On:Operational"))},
                {"mon/v", kop::DbValue(std::vector<float>{1.0F, -2.5F})}});
    writer.StartWriter();
    ASSERT_TRUE(WaitFor([&] { return writer.PendingCount() == 0 && !Value("mon/v").empty(); }));
    writer.StopWriter();
    EXPECT_EQ(Value("mon/i"), "-3");
    EXPECT_EQ(Value("mon/big"), "2147483647");  // an int point: the limit it passed
    EXPECT_EQ(std::stof(Value("mon/f")), 1.5F);
    EXPECT_EQ(Value("mon/d"), "1765700000.125");  // every digit of a time stamp
    EXPECT_EQ(Value("mon/s"), "On:Operational");
    EXPECT_EQ(Value("mon/v"), "[1, -2.5]");
    EXPECT_FALSE(Value("mon/b").empty());
}

TEST_F(SildAsyncWriterTest, NeverBlocksWhileTheDatabaseIsDownKeepsOneValuePerKeyAndResumes) {
    kop::SildAsyncWriter writer(1s, 20ms);
    writer.SetSildPrefix(PREFIX);
    writer.StartWriter();
    writer.Set({{"mon/n", kop::DbValue(std::int32_t{1})}});
    ASSERT_TRUE(WaitFor([&] { return Value("mon/n") == "1"; }));

    server->Stop();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 2; i <= 1000; ++i) {
        writer.Set({{"mon/n", kop::DbValue(std::int32_t{i})}, {"mon/other", kop::DbValue(std::int32_t{-i})}});
    }
    // A thousand calls, no wait for the database.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(500ms));
    std::this_thread::sleep_for(100ms);  // rounds that find no database: what is tested
    EXPECT_LE(writer.PendingCount(), 2u);  // replaced, not piled up

    server->Start();  // empty: no persistence
    EXPECT_TRUE(WaitFor([&] { return Value("mon/n") == "1000" && Value("mon/other") == "-1000"; }));
    writer.StopWriter();
}

TEST_F(SildAsyncWriterTest, ConcurrencySetFromManyThreadsWhileWriting) {
    kop::SildAsyncWriter writer(1s, 5ms);
    writer.SetSildPrefix(PREFIX);
    writer.StartWriter();
    std::vector<kop::testing::TestThread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i <= 200; ++i) writer.Set({{"mon/t" + std::to_string(t), kop::DbValue(std::int32_t{i})}});
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(WaitFor([&] {
        for (int t = 0; t < 4; ++t)
            if (Value("mon/t" + std::to_string(t)) != "200") return false;
        return true;
    }));
    writer.StopWriter();
}

TEST_F(SildAsyncWriterTest, InterfaceTakesItsPrefixFromTheConfigurationAndMirrorsTheFrameworkKeys) {
    kop::Config config;
    config.AddParam<std::string>("cfg/sild_uri_prefix", "tav.sild:/orv/quor/");
    config.AddParam<std::string>("cfg/modname", "writertest");
    config.AddParam<std::string>("cfg/version", "9.9.9");
    config.AddParam<int>("cfg/sild_async_period", 250);
    kop::SildInterface sild("");
    sild.SetConfig(config);  // keys the document lacks are skipped
    EXPECT_EQ(sild.GetPrefix(), PREFIX);
    EXPECT_EQ(Value("cfg/version"), "9.9.9");
    EXPECT_EQ(Value("cfg/sild_async_period"), "250");
}

}  // namespace

namespace {

TEST_F(SildAsyncWriterTest, TimingSetBeforeTheStartReplacesTheConstructorsOne) {
    kop::SildAsyncWriter writer(1s, 24h);  // as built before a configuration is loaded
    EXPECT_TRUE(writer.SetTiming(1s, 10ms));
    writer.SetSildPrefix(PREFIX);
    writer.Set({{"mon/timing", kop::DbValue(std::int32_t{5})}});
    writer.StartWriter();
    EXPECT_TRUE(WaitFor([] { return Value("mon/timing") == "5"; }));  // not a day later
    EXPECT_FALSE(writer.SetTiming(1s, 24h));                          // refused while running
    writer.Set({{"mon/timing", kop::DbValue(std::int32_t{6})}});
    EXPECT_TRUE(WaitFor([] { return Value("mon/timing") == "6"; }));
    writer.StopWriter();
}

// Lines the writer's logger gets while the capture lives.
class Lines {
public:
    Lines() : m_capture(kop::testing::CaptureAppender::Attach(m_logger)) {}
    ~Lines() { kop::testing::CaptureAppender::Detach(m_logger, m_capture); }
    // Lines at `level` that hold `text`.
    std::vector<std::string> At(log4cplus::LogLevel level, const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& event : kop::testing::CaptureAppender::Events(m_capture)) {
            if (event.getLogLevel() == level && event.getMessage().find(text) != std::string::npos) {
                found.push_back(event.getMessage());
            }
        }
        return found;
    }

private:
    log4cplus::Logger m_logger = log4cplus::Logger::getInstance(kop::SildAsyncWriter::LOGGER_NAME);
    log4cplus::SharedAppenderPtr m_capture;
};

TEST_F(SildAsyncWriterTest, CountersBeyondAnIntAreWrittenAsTheLimitWithOneWarnPerPoint) {
    Lines lines;
    kop::SildAsyncWriter writer(1s, 20ms);
    writer.SetSildPrefix(PREFIX);
    writer.StartWriter();
    const struct {
        kop::DbValue value;
        std::string stored;
    } steps[] = {
        {kop::DbValue(std::uint64_t{7}), "7"},
        {kop::DbValue(std::uint64_t{2147483648ULL}), "2147483647"},
        {kop::DbValue(std::numeric_limits<std::uint64_t>::max()), "2147483647"},
        {kop::DbValue(std::int64_t{-5000000000LL}), "-2147483648"},
        {kop::DbValue(std::uint64_t{12}), "12"},
    };
    for (const auto& step : steps) {
        writer.Set({{"mon/edc/missed_samples", step.value}});
        EXPECT_TRUE(WaitFor([&] { return Value("mon/edc/missed_samples") == step.stored; })) << step.stored;
    }
    writer.StopWriter();
    const auto warnings = lines.At(log4cplus::WARN_LOG_LEVEL, "mon/edc/missed_samples");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find(PREFIX + "mon/edc/missed_samples holds 32-bit integers"), std::string::npos)
        << warnings[0];
}

// The database stopped and started again on its port, empty: every value
// the writer owns comes back, its own and those the interface wrote itself,
// also one written while it was away; one WARN, one INFO with the count.
TEST_F(SildAsyncWriterTest, EveryValueOwnedIsWrittenAgainAfterAnOutage) {
    Lines lines;
    kop::SildAsyncWriter writer(1s, 20ms);
    writer.SetSildPrefix(PREFIX);
    kop::SildInterface sild(PREFIX);
    sild.SetKeeper(&writer);
    writer.StartWriter();
    writer.Set({{"mon/state", kop::DbValue(std::string("On:Operational"))},
                {"mon/offset/piston", kop::DbValue(std::string("{3:0.500000}"))}});
    sild.SetControlState("Ready");
    EXPECT_EQ(Value("mon/control_state"), "Ready");
    ASSERT_TRUE(WaitFor([] { return Value("mon/state") == "On:Operational"; }));

    server->Stop();
    ASSERT_TRUE(WaitFor([&] { return !lines.At(log4cplus::WARN_LOG_LEVEL, "Online database unreachable").empty(); }));
    sild.SetTrsHealth("OK", "written while away");
    writer.Set({{"mon/edc/slow_cycles", kop::DbValue(std::uint64_t{3})}});
    server->Start();
    const std::map<std::string, std::string> expected = {
        {"mon/state", "On:Operational"},  {"mon/offset/piston", "{3:0.500000}"},
        {"mon/control_state", "Ready"},   {"mon/trs_health/state", "OK"},
        {"mon/trs_health/description", "written while away"}, {"mon/edc/slow_cycles", "3"},
    };
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& [key, value] : expected) {
            if (Value(key) != value) return false;
        }
        return !lines.At(log4cplus::INFO_LOG_LEVEL, "Online database reachable again").empty();
    }));
    for (const auto& [key, value] : expected) EXPECT_EQ(Value(key), value) << key;
    EXPECT_EQ(lines.At(log4cplus::WARN_LOG_LEVEL, "Online database unreachable").size(), 1U);
    const auto back = lines.At(log4cplus::INFO_LOG_LEVEL, "Online database reachable again");
    ASSERT_EQ(back.size(), 1U);
    // A server that has just started may refuse a write (it is still
    // loading): that value follows in the next period, outside the count.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(back[0], count, std::regex(": ([0-9]+) value\\(s\\) written again\\."))) << back[0];
    EXPECT_GE(std::stoi(count[1]), 1) << back[0];
    EXPECT_LE(std::stoi(count[1]), 6) << back[0];

    // Stopped and started again between two periods: the new connection
    // alone tells that the server may have lost everything.
    writer.Set({{"mon/state", kop::DbValue(std::string("On:Operational"))}});
    server->Stop();
    server->Start();
    EXPECT_TRUE(WaitFor([&] { return Value("mon/control_state") == "Ready" && Value("mon/state") == "On:Operational"; }));
    writer.StopWriter();
}

// A prefix that forms no data-point address: the server answers, every
// write fails; one WARN says so with the count, however many periods pass.
TEST_F(SildAsyncWriterTest, AWriterThatCanWriteNoPointSaysSoOnce) {
    Lines lines;
    kop::SildAsyncWriter writer(1s, 20ms);
    writer.SetSildPrefix("224.0.0.1:5");
    writer.Set({{"mon/a", kop::DbValue(1)}, {"mon/b", kop::DbValue(2)}, {"mon/c", kop::DbValue(3)}});
    writer.StartWriter();
    ASSERT_TRUE(WaitFor([&] { return !lines.At(log4cplus::WARN_LOG_LEVEL, "takes no value").empty(); }));
    writer.Set({{"mon/a", kop::DbValue(4)}});
    std::this_thread::sleep_for(200ms);  // ten more periods without a second warning: what is tested
    writer.StopWriter();
    const auto warnings = lines.At(log4cplus::WARN_LOG_LEVEL, "takes no value");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("3 value(s) under <224.0.0.1:5> not written"), std::string::npos) << warnings[0];
    EXPECT_EQ(writer.PendingCount(), 3U);
}

}  // namespace
