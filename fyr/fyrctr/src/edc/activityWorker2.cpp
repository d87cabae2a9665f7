#include "m1/fyrctr/edc/activityWorker2.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/edc/edcThreads.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>

namespace m1::fyrctr {

namespace {
const std::string BARRIER_WORKER_NAME = "ActivityWorker2";
}  // namespace

ActivityWorker2::ActivityWorker2(int index, const ActivityWorkerControl2& control, DataContext& data)
    : EdcWorker(BARRIER_WORKER_NAME, index, control, data) {}

ActivityWorker2::~ActivityWorker2() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go. The
    // loop has released the barriers before it deletes its workers.
    quor::app::Activity::stop(nullptr);
}

void ActivityWorker2::Prepare() {
    m_task.reset();
    m_error.store(0);
    m_first = true;
    m_recording = false;
    m_iterations.store(0);
    // The loop loads it at its first update.
    m_task = NewTask();
}

void ActivityWorker2::Update(bool load, double timestamp, bool recording, bool loopback, int decimation) {
    if (!KOP_ASSERT(m_task != nullptr)) return;
    DataEdc& edc = m_data.Edc();
    const auto i = static_cast<std::size_t>(m_index);
    m_timestamp = timestamp;
    // This variant records each slice's modes in and out itself.
    if (recording != m_recording || load) {
        m_recording = recording;
        DataEdc::ModeRecorders& recorders = edc.WorkerRecorders();
        m1::fyrcore::Recorder& in = recorders.modes_in.at(i);
        m1::fyrcore::Recorder& out = recorders.modes_out.at(i);
        if (recording) {
            in.Start(loopback, decimation);
            out.Start(loopback, decimation);
        } else {
            in.Stop();
            out.Stop();
        }
    }
    m1::fyrcore::TaskEdc& task = *m_task;
    FeedSliceInputs(task, edc, m_index);
    // This variant has the feed-forward, switched by command while it runs.
    task.EnableFeedForward(edc.Commands().feed_forward.load());
    if (load) {
        LoadSlice(task, edc, m_index);
        return;
    }
    const DataEdc::LoopBuffers& buffers = edc.Buffers();
    if (buffers.fig_ref_updated) task.SetModesRef(buffers.modes_ref.data() + edc.Setup().worker_offsets.at(i));
}

void ActivityWorker2::Collect() {
    if (!KOP_ASSERT(m_task != nullptr)) return;
    DataEdc& edc = m_data.Edc();
    DataEdc::LoopBuffers& buffers = edc.BuffersForLoop();
    const auto i = static_cast<std::size_t>(m_index);
    const auto offset = static_cast<std::ptrdiff_t>(edc.Setup().worker_offsets.at(i));
    const std::vector<float>& ref = m_task->GetModesRef();
    const std::vector<float>& error = m_task->GetModesError();
    std::copy(ref.begin(), ref.end(), buffers.shape_applied.begin() + offset);
    std::copy(error.begin(), error.end(), buffers.shape_error.begin() + offset);
}

void ActivityWorker2::Step() {
    LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 working on task " << m_task->GetName());
    try {
        m_task->Execute(m_timestamp, m_first);
    } catch (const std::exception& e) {
        m_error.store(1);
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with exception: " << e.what());
    } catch (...) {
        m_error.store(1);
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with unknown exception.");
    }
    m_first = false;
}

void ActivityWorker2::ReportRunError(const std::exception* error) {
    if (error != nullptr) {
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with exception: " << error->what());
    } else {
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with unknown exception.");
    }
    m_error.store(1);
    for (EdcBarrier* barrier : {m_control.barrier0, m_control.barrier1, m_control.barrier2}) {
        if (barrier != nullptr) barrier->Abort();
    }
}

void ActivityWorker2::Begin() {
    m_met = false;
    Prepare();
    LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 on barrier0");
    m_met = m_control.barrier0->Wait();
}

bool ActivityWorker2::Cycle() {
    // One pass, on the worker's thread:
    //  1. EdcBarrier::Wait at barrier 1 (edcBarrier.cpp); the loop fed the
    //     task before it (Update, here).
    //  2. Step (here): TaskEdc::Execute (fyr/fyrcore/src/taskEdc.cpp), unless
    //     the pass is skipped.
    //  3. EdcBarrier::Wait at barrier 2; its completion collects the slice
    //     (Collect, here).
    //  4. The configured delay (PauseUnlessStopped, koprt).
    if (!m_met) return false;
    LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 on barrier1");
    if (!m_control.barrier1->Wait() || m_stop.load()) return false;
    if (m_skip.load()) return true;
    Step();
    LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 on barrier2");
    if (!m_control.barrier2->Wait() || m_stop.load()) return false;
    // A stop ends the pause at once, however long it is configured.
    if (m_settings.delay_usec > 0 && !PauseUnlessStopped(std::chrono::microseconds(m_settings.delay_usec))) return false;
    m_iterations.fetch_add(1);
    return true;
}

void ActivityWorker2::End() {
    // A worker without its task ended by its ERROR line alone.
    if (m_task == nullptr) return;
    const std::string& id = getId();
    LOG4CPLUS_INFO(m_logger, "Activity " << id << " last TaskEdc duration " << m_task->GetLastDuration() << " ns");
    LOG4CPLUS_INFO(m_logger, "Activity " << id << " max TaskEdc duration " << m_task->GetMaxDuration() << " ns");
    LOG4CPLUS_INFO(m_logger, "Activity " << id << " terminated (it = " << m_iterations.load() << ").");
}

}  // namespace m1::fyrctr
