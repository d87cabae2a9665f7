#pragma once

// Shared by the EDC loop tests: both loop variants behind one interface, test
// workers whose task fails on demand, and a controller data context on
// private shared memory with the fake front end beside it.

#include "m1/fyrctr/edc/activityEdc.hpp"
#include "m1/fyrctr/edc/activityEdc2.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"

#include "koprt/testing/freePort.hpp"
#include "koprt/testing/waitFor.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "quor/app/application.hpp"

#include <gtest/gtest.h>
#include <log4cplus/configurator.h>
#include <log4cplus/logger.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace m1::fyrctr::test {

using kop::testing::WAIT_LIMIT;
using kop::testing::WaitFor;

enum class Variant { POOL, BARRIER };

inline std::string VariantName(const ::testing::TestParamInfo<Variant>& info) {
    return info.param == Variant::POOL ? "WorkerPool" : "Barrier";
}

// Which worker's task fails, and how.
struct Faults {
    int worker = -1;        // -1: none
    int fail_at = 0;        // 1-based execution that throws; 0: never
    bool fail_init = false; // the task cannot be built
};

class FaultyTask : public m1::fyrcore::TaskEdc {
public:
    FaultyTask(const Faults& faults, int index, int num_pact, int num_es, int num_modes, m1::fyrcore::Recorder& in,
               m1::fyrcore::Recorder& out, int capacity)
        : TaskEdc(index, num_pact, num_es, num_modes, in, out, capacity), m_faults(faults) {}
    void Initialize() override {
        if (m_faults.fail_init) throw std::runtime_error("task cannot be built");
        TaskEdc::Initialize();
    }
    void Execute(double timestamp, bool first) override {
        if (++m_executions == m_faults.fail_at) throw std::runtime_error("slice failed");
        TaskEdc::Execute(timestamp, first);
    }

private:
    Faults m_faults;
    int m_executions = 0;
};

template <class Worker, class Control>
class FaultyWorker : public Worker {
public:
    FaultyWorker(int index, const Control& control, DataContext& data, const Faults& faults)
        : Worker(index, control, data), m_data(data), m_faults(faults) {}

protected:
    std::unique_ptr<m1::fyrcore::TaskEdc> CreateTask(int num_pact, int num_es, int num_modes,
                                                     int capacity) override {
        const int index = Worker::GetIndex();
        if (index != m_faults.worker) return Worker::CreateTask(num_pact, num_es, num_modes, capacity);
        DataEdc::ModeRecorders& recorders = m_data.Edc().WorkerRecorders();
        const auto i = static_cast<std::size_t>(index);
        return std::make_unique<FaultyTask>(m_faults, index, num_pact, num_es, num_modes,
                                            recorders.modes_in.at(i), recorders.modes_out.at(i),
                                            capacity);
    }

private:
    DataContext& m_data;
    Faults m_faults;
};

// A loop variant whose workers fail as `faults` says.
template <class Base, class Worker, class Control>
class TestLoop : public Base {
public:
    TestLoop(const char* name, quor::app::Application& app, DataContext& data, const Faults& faults)
        : Base(name, app, data), m_data(data), m_faults(faults) {}

protected:
    std::unique_ptr<Worker> CreateWorker(int index, const Control& control) override {
        return std::make_unique<FaultyWorker<Worker, Control>>(index, control, m_data, m_faults);
    }

private:
    DataContext& m_data;
    Faults m_faults;
};

using TestEdc = TestLoop<ActivityEdc, ActivityWorker, ActivityWorkerControl>;
using TestEdc2 = TestLoop<ActivityEdc2, ActivityWorker2, ActivityWorkerControl2>;

// Either loop variant, driven the same way.
class Loop {
public:
    Loop(Variant variant, quor::app::Application& app, DataContext& data, const Faults& faults = {}) {
        if (variant == Variant::POOL) {
            m_pool = std::make_unique<TestEdc>("ActivityEdc", app, data, faults);
        } else {
            m_barrier = std::make_unique<TestEdc2>("ActivityEdc2", app, data, faults);
        }
    }
    ~Loop() { Activity().stop(nullptr); }

    quor::app::Activity& Activity() {
        return m_pool ? static_cast<quor::app::Activity&>(*m_pool) : static_cast<quor::app::Activity&>(*m_barrier);
    }
    void StartRun(bool threaded) { m_pool ? m_pool->StartRun(threaded) : m_barrier->StartRun(threaded); }
    // One iteration on the calling thread; false when the run must end.
    bool Cycle() {
        if (m_barrier) return m_barrier->Cycle();
        try {
            m_pool->Cycle();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    void EndRun() { m_pool ? m_pool->EndRun() : m_barrier->EndRun(); }
    const StatsEdc& Stats() const { return m_pool ? m_pool->GetStats() : m_barrier->GetStats(); }
    std::uint64_t Iterations() const { return m_pool ? m_pool->GetIterations() : m_barrier->GetIterations(); }

private:
    std::unique_ptr<TestEdc> m_pool;
    std::unique_ptr<TestEdc2> m_barrier;
};

// A controller data context on shared memory of its own, two workers, small
// recorders, the loop's options set by the test before Init.
class EdcFixture : public ::testing::TestWithParam<Variant> {
protected:
    static void SetUpTestSuite() {
        // Warnings and errors of the loops show in the test's output.
        if (log4cplus::Logger::getRoot().getAllAppenders().empty()) log4cplus::BasicConfigurator::doConfigure();
    }

    void SetUp() override {
        // As on an operational host: the cycle's DEBUG lines (the tasks'
        // diagnostics among them) would dominate the run time of these tests.
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
        m_data = std::make_unique<DataContext>();
        log4cplus::Logger::getInstance(LOGGER_NAME).setLogLevel(log4cplus::WARN_LOG_LEVEL);
        Config& c = m_data->GetConfig();
        c.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, 2);
        c.AddParam<std::string>(KEY_CFG_EDC_WORKERS_CPU, "-1 -1");
        c.AddParam<std::string>(KEY_CFG_EDC_WORKERS_NUMA, "-1 -1");
        c.AddParam<int>(KEY_CFG_REC_NUM_SAMPLES, 4);
        c.AddParam<int>(KEY_CFG_EDC_WORKERS_DELAY_USEC, 0);
        c.AddParam<bool>(KEY_CFG_EDC_PID_ENABLED, false);
        c.AddParam<bool>(KEY_CFG_EDC_FILTER_ENABLED, false);
        c.AddParam<bool>(KEY_CFG_EDC_RATE_LIMITER_ENABLED, false);
        // Generous waits: only a stop or a failure may end a run in a test.
        c.AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, 300000);
        c.AddParam<int>(KEY_CFG_EDC_WORKERS_PERIOD_MSEC, 300000);
        Configure(c);
        m_data->Init();
        m_app = std::make_unique<quor::app::Application>("fyrctr", *m_data);
        m1::fyrctr::testing::FakeFrontEndOptions options;
        options.start_time = 1000.0;
        options.rate_hz = 500.0;
        options.sync_port = m_sync_port;
        m_fe = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(options);
    }
    void TearDown() override {
        m_fe.reset();
        m_app.reset();
        m_data.reset();
    }

    // Keys a suite sets before the data context's Init.
    virtual void Configure(Config& /*config*/) {}

    // Both variants then drive every mode towards 0 and hand the reference on,
    // so the references follow the input (PID and filter off) in both.
    void ZeroFigureReference() {
        m_data->FigRef().Set(std::vector<float>(static_cast<std::size_t>(m_data->Edc().NumPact()), 0.0F));
    }

    std::vector<float> References() {
        m1::fyrctr::testing::ReferenceReading r;
        EXPECT_TRUE(WaitFor([&] { return m_fe->ReadReference(r); }));
        m_last_stamp = r.timestamp;
        m_last_sample = r.sample_number;
        return r.reference;
    }

    // Stamp of the references in shared memory now.
    double RefStamp() {
        m1::fyrctr::testing::ReferenceReading r;
        return m_fe->ReadReference(r) ? r.timestamp : -1.0;
    }

    // Every test starts from fresh objects (no stamp of an earlier test may
    // look new) and leaves none behind; declared first, it goes last.
    m1::norvel::testing::ScopedShmPrefix m_shm{"edc_test_"};
    std::uint16_t m_sync_port = 0;
    std::unique_ptr<DataContext> m_data;
    std::unique_ptr<quor::app::Application> m_app;
    std::unique_ptr<m1::fyrctr::testing::FakeFrontEnd> m_fe;
    double m_last_stamp = 0.0;
    std::int64_t m_last_sample = 0;
};

}  // namespace m1::fyrctr::test
