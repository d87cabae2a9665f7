#pragma once

#include "m1/fyrcore/taskEdc.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/edc/edcThreads.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "m1/fyrctr/shared/loopFrame.hpp"

#include "kop/logger.hpp"

#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr {

// What the workers of both EDC variants share: the slice they own, the run's
// settings the loop read for them, the thread's set-up and the building and
// loading of their task. `Derived` supplies the frame's Begin(), Cycle(), End()
// and ReportRunError(); `Control`, the hand-shake its variant uses, also
// carries the run's settings (`settings`), which outlive the worker.
template <class Derived, class Control>
class EdcWorker : public LoopActivity<Derived> {
public:
    virtual void Initialize() { M1_LOG_ENTRY(this->m_logger); }
    virtual void Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(this->m_logger); }

    int GetIndex() const { return m_index; }
    m1::fyrcore::TaskEdc* GetTask() const { return m_task.get(); }

protected:
    // `kind` names the thread, the activity and, with the index, the logger.
    EdcWorker(const std::string& kind, int index, const Control& control, DataContext& data)
        : LoopActivity<Derived>(kind,
                                log4cplus::Logger::getInstance(LOGGER_NAME + "." + kind + "." + std::to_string(index)),
                                kind, control.settings->worker_cpu.at(static_cast<std::size_t>(index)),
                                control.settings->worker_priority),
          m_index(index),
          m_control(control),
          m_data(data),
          m_settings(*control.settings) {
        M1_LOG_ENTRY(this->m_logger);
    }

    // The task of this worker's slice; a test may give a task of its own.
    virtual std::unique_ptr<m1::fyrcore::TaskEdc> CreateTask(int num_pact, int num_es, int num_modes,
                                                             int rec_capacity) {
        return CreateEdcTask(m_data, m_index, num_pact, num_es, num_modes, rec_capacity);
    }

    void PrepareThread() {
        PrepareEdcWorkerThread(this->m_logger, this->getId(),
                               m_settings.worker_numa.at(static_cast<std::size_t>(m_index)), *this);
    }

    // A new task for this run, initialised on this thread, so that its
    // memory lies on the thread's NUMA node; thrown away when that fails.
    std::unique_ptr<m1::fyrcore::TaskEdc> NewTask() {
        const DataEdc& edc = m_data.Edc();
        const int size = edc.Setup().worker_sizes.at(static_cast<std::size_t>(m_index));
        auto task = CreateTask(edc.NumPact(), edc.NumEs(), size, m_settings.rec_capacity);
        task->Initialize();
        return task;
    }
    // A new task, also loaded with its slice.
    std::unique_ptr<m1::fyrcore::TaskEdc> BuildTask() {
        auto task = NewTask();
        LoadSlice(*task, m_data.Edc(), m_index);
        return task;
    }

    int m_index;
    Control m_control;
    DataContext& m_data;
    const EdcRunSettings& m_settings;
    std::unique_ptr<m1::fyrcore::TaskEdc> m_task;
};

}  // namespace m1::fyrctr
