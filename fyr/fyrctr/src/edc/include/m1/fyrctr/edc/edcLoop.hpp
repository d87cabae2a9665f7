#pragma once

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/edc/edcSteps.hpp"
#include "m1/fyrctr/edc/edcThreads.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "m1/fyrctr/shared/loopFrame.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include "kop/logger.hpp"
#include "quor/app/application.hpp"

#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr {

// What both EDC variants share around their own worker machinery: the
// thread's frame (placement, the end line), the shared steps (EdcSteps) and the
// run's workers, one per slice of the loop data's run set-up.
// `Derived` supplies StartRun(bool threaded), Cycle(), EndRun() and
// CreateWorker(index, control).
template <class Derived, class Worker>
class EdcLoop : public LoopActivity<Derived> {
public:
    using Frame = LoopActivity<Derived>;

    virtual void Initialize() { M1_LOG_ENTRY(this->m_logger); }
    virtual void Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(this->m_logger); }

    // The loop's thread: a run with worker threads.
    void Begin() { static_cast<Derived&>(*this).StartRun(true); }
    void End() {
        static_cast<Derived&>(*this).EndRun();
        LOG4CPLUS_DEBUG(this->m_logger, this->getId() << " has terminated.");
    }

    void StartWorkers() {
        for (auto& worker : m_workers) worker->start(nullptr);
    }
    // Asks every worker thread to stop and joins it; a variant first releases
    // them from wherever they wait.
    void JoinWorkers() {
        for (auto& worker : m_workers) worker->stop(nullptr);
    }
    void DeleteWorkers() { m_workers.clear(); }

    std::uint64_t GetIterations() const { return m_iterations.load(); }
    // The run's statistics; read them while no run is going on.
    const StatsEdc& GetStats() const { return m_steps.Stats(); }

protected:
    EdcLoop(const std::string& name, quor::app::Application& app, DataContext& data, const EdcVariant& variant)
        : Frame(name, log4cplus::Logger::getInstance(LOGGER_NAME + "." + variant.name), name,
                data.GetConfig().GetParam<int>(KEY_CFG_EDC_CPU), data.GetConfig().GetParam<int>(KEY_CFG_EDC_PRIORITY)),
          m_app(app),
          m_data(data),
          m_steps(data, this->m_logger, variant, *this) {}

    void PrepareThread() {
        PrepareLoopThread(this->m_logger, this->getId(), m_data.GetConfig().template GetParam<int>(KEY_CFG_EDC_NUMA), true);
    }

    // The start of a run that both variants share, once the loop data is
    // initialised and loaded: the run's settings read, the cycle begun.
    void BeginRun() {
        m_settings = ReadEdcRunSettings(m_data.GetConfig(), m_data.Edc().Setup().num_workers);
        m_steps.Begin(m_settings);
    }

    // The run's workers, one per slice, each handed `control` with the run's settings.
    template <class Control>
    void CreateWorkers(Control control) {
        control.settings = &m_settings;
        LOG4CPLUS_INFO(this->m_logger, "Creating Workers...");
        m_workers.clear();
        for (int i = 0; i < m_data.Edc().Setup().num_workers; ++i) {
            m_workers.push_back(static_cast<Derived&>(*this).CreateWorker(i, control));
        }
    }

    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};
    // Replaced only while the run has no workers.
    EdcRunSettings m_settings;
    std::vector<std::unique_ptr<Worker>> m_workers;
    EdcSteps m_steps;
};

}  // namespace m1::fyrctr
