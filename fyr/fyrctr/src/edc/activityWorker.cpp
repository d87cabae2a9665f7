#include "m1/fyrctr/edc/activityWorker.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/edc/edcThreads.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

namespace {

const std::string POOL_WORKER_NAME = "ActivityWorker";

}  // namespace

ActivityWorker::ActivityWorker(int index, const ActivityWorkerControl& control, DataContext& data)
    : EdcWorker(POOL_WORKER_NAME, index, control, data) {}

ActivityWorker::~ActivityWorker() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go.
    stop(nullptr);
}

void ActivityWorker::WakeCycle() {
    if (m_control.start_mutex == nullptr) return;
    // Taking the mutex orders the request before the worker's next predicate check.
    { std::lock_guard<std::mutex> lock(*m_control.start_mutex); }
    m_control.start_cond->notify_all();
}

void ActivityWorker::Prepare() {
    m_task.reset();
    m_task = BuildTask();
    // This variant has no feed-forward.
    m_task->EnableFeedForward(false);
    Update();
}

void ActivityWorker::Update() {
    if (!KOP_ASSERT(m_task != nullptr)) return;
    const DataEdc& edc = m_data.Edc();
    FeedSliceInputs(*m_task, edc, m_index);
    // This variant copies the modes reference every cycle, changed or not.
    const int offset = edc.Setup().worker_offsets.at(static_cast<std::size_t>(m_index));
    m_task->SetModesRef(edc.Buffers().modes_ref.data() + offset);
}

void ActivityWorker::ExecuteTask() {
    LOG4CPLUS_DEBUG(m_logger, "Activity " << getId() << " working on task " << m_task->GetName());
    m_task->Execute(0.0, false);
}

void ActivityWorker::ReportRunError(const std::exception* error) {
    if (error != nullptr) {
        LOG4CPLUS_ERROR(m_logger, "Activity " << getId() << " failed with exception: " << error->what());
    } else {
        LOG4CPLUS_ERROR(m_logger, "Activity " << getId() << " failed with unknown exception.");
    }
    {
        std::lock_guard<std::mutex> lock(*m_control.ready_mutex);
        ++*m_control.failed_workers;
    }
    m_control.ready_cond->notify_all();
}

void ActivityWorker::Begin() {
    Prepare();
    std::lock_guard<std::mutex> lock(*m_control.start_mutex);
    m_last_epoch = *m_control.start_epoch;
}

bool ActivityWorker::Cycle() {
    // One pass, on the worker's thread:
    //  1. AwaitWorkerStart (fyr/fyrcore/src/activityWorker.cpp): ready, then
    //     the loop's start or the start time-out.
    //  2. ExecuteTask (here): TaskEdc::Execute (fyr/fyrcore/src/taskEdc.cpp) on
    //     the inputs the loop fed (Update, here).
    // Every wait, the first included, ends at the start time-out: a pause in
    // the samples ends the pool (and the loop builds a new one).
    if (!m1::fyrcore::AwaitWorkerStart(m_control, m_data.Edc().Setup().num_workers, m_last_epoch,
                                       m_settings.start_timeout, [this] { return IsStopRequested(); }, m_logger,
                                       getId())) {
        return false;
    }
    ExecuteTask();
    return true;
}

void ActivityWorker::End() { LOG4CPLUS_DEBUG(m_logger, "Activity " << getId() << " terminated."); }

}  // namespace m1::fyrctr
