#include "m1/fyrctr/edc/activityEdc2.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"

#include "koprt/exception.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstdio>

namespace m1::fyrctr {

namespace {
using Clock = std::chrono::steady_clock;
using Values = kop::CountedWarning::Values;
}  // namespace

// A sample that does not come writes no line here.
constexpr EdcVariant ActivityEdc2::VARIANT{
    "ActivityEdc2",
    [](std::ostream& os, const Values& v) { os << "Timeout waiting for SYNC notification (it = " << v[0] << ")"; },
    nullptr,
    [](std::ostream& os, const Values& v) {
        os << "Missing samples: " << v[0] << ", Workers time: " << v[1] << " us (it = " << v[2] << ")";
    },
    /*in_plane_and_lut=*/true,
    /*stamp_with_cycle_time=*/true,
    /*first_slow_cycle_counted=*/2,
    /*log_slow_cycles=*/true,
    /*log_sync_gaps=*/true};

// Until a run starts the loop is the barriers' only party.
ActivityEdc2::ActivityEdc2(const std::string& name, quor::app::Application& app, DataContext& data)
    : EdcLoop(name, app, data, VARIANT),
      m_barrier0(1),
      m_barrier1(1, [this] { BarrierCompletion1(); }),
      m_barrier2(1, [this] { BarrierCompletion2(); }) {
    M1_LOG_ENTRY(m_logger);
}

ActivityEdc2::~ActivityEdc2() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go.
    stop(nullptr);
    StopWorkers();
    AbortBarriers();
    DeleteWorkers();
}

void ActivityEdc2::WakeCycle() {
    // A worker that hangs or failed cannot hold the loop: every party leaves
    // its barrier at once and the run ends.
    AbortBarriers();
}

void ActivityEdc2::AbortBarriers() {
    m_barrier0.Abort();
    m_barrier1.Abort();
    m_barrier2.Abort();
}

void ActivityEdc2::OnRunFailed() { m_failed = true; }

std::unique_ptr<ActivityWorker2> ActivityEdc2::CreateWorker(int index, const ActivityWorkerControl2& control) {
    return std::make_unique<ActivityWorker2>(index, control, m_data);
}

void ActivityEdc2::StartRun(bool threaded) {
    DataEdc& edc = m_data.Edc();
    m_threaded = threaded;
    m_stop = false;
    m_skip = false;
    m_failed = false;
    m_load_workers = true;
    m_iterations.store(0);
    DeleteWorkers();
    edc.Init();
    edc.Load();
    BeginRun();
    // Only data produced after this start counts as new.
    m_data.ModesPdc().ClearNewData();
    m_data.ModesFdc().ClearNewData();
    m_data.FigRef().ClearUpdated();
    CreateWorkers(ActivityWorkerControl2{&m_barrier0, &m_barrier1, &m_barrier2});
    const int parties = static_cast<int>(m_workers.size()) + 1;
    m_barrier0.Reset(parties);
    m_barrier1.Reset(parties);
    m_barrier2.Reset(parties);

    if (!threaded) {
        for (auto& worker : m_workers) worker->Prepare();
        return;
    }
    LOG4CPLUS_INFO(m_logger, "Starting Workers and allocating memory on NUMA nodes...");
    StartWorkers();
    LOG4CPLUS_DEBUG(m_logger, "ActivityEdc2 on barrier0");
    if (!m_barrier0.Wait()) {
        // Opened by a stop, or by a worker that could not build its task.
        m_stop = true;
        if (!IsStopRequested()) KOP_THROW("An EDC worker failed to prepare its task");
    }
}

bool ActivityEdc2::Cycle() {
    // One pass, on the loop's thread (files in fyr/fyrctr/src/edc/ unless a
    // folder is named; loopFrame.hpp, sampleReader.hpp, dataEdc.cpp and
    // dataContext.cpp stand in fyr/fyrctr/src/shared/):
    //  1. Preprocessing (here): EdcSteps::Acquire (edcSteps.cpp) waits for the
    //     synchronisation (WaitInSlices, loopFrame.hpp) and takes the sample
    //     (SampleReader::TakeNewestBeforeSync or TakeNewerThanLastUsed,
    //     sampleReader.hpp, copying with DataEdc::CopyEsMeasFromShm, or the
    //     replay's DataEdc::CopyEsMeasFromReplay, dataEdc.cpp);
    //     EdcSteps::PrepareInput (edcSteps.cpp) conditions the pistons and
    //     merges the references and the PDC/FDC modes (dataEdc.cpp).
    //  2. AwaitsFreshModes (here): the run's first pass may skip.
    //  3. UpdateWorkers (here): ActivityWorker2::Update (activityWorker2.cpp)
    //     feeds each task (FeedSliceInputs, edcThreads.cpp).
    //  4. MeetAtBarrier1 (here): EdcBarrier::Wait (edcBarrier.cpp); the last
    //     party runs BarrierCompletion1 (here): stop or skip for everyone.
    //  5. The workers run TaskEdc::Execute (fyr/fyrcore/src/taskEdc.cpp) in
    //     ActivityWorker2::Cycle (activityWorker2.cpp).
    //  6. MeetAtBarrier2 (here): EdcBarrier::Wait; the last party runs
    //     BarrierCompletion2 (here): ActivityWorker2::Collect per worker.
    //  7. Postprocessing (here): EdcSteps::Combine (edcSteps.hpp, each task's
    //     TaskEdc::CombinePactRef) and EdcSteps::FinishOutput (edcSteps.cpp:
    //     DataEdc::ApplyRateLimiter, DataEdc::CopyPactRefToShm, dataEdc.cpp).
    //  8. EdcSteps::CountMissed, CountCycle and Report (edcSteps.cpp) post the
    //     statistics and shapes (DataContext, dataContext.cpp).
    // The thread frame, kop::PeriodicActivity (kop/periodicActivity.hpp),
    // calls this until it returns false.
    const std::uint64_t it = m_iterations.load();
    LOG4CPLUS_DEBUG(m_logger, "Iteration: " << it << " / " << 0);
    StatsEdc& stats = m_steps.Stats();
    if (IsStopRequested()) m_stop = true;

    // The sample and the pistons. Every party skips a cycle without a sample.
    if (!m_stop) m_skip = Preprocessing() || AwaitsFreshModes(it);

    // The workers' inputs, while they wait at barrier 1, also for a cycle
    // that is skipped or stops: a cycle runs only after barrier 0, so every
    // task is built, and no worker executes before the next barrier 1.
    const auto u = Clock::now();
    UpdateWorkers();
    stats.update_time = Clock::now() - u;

    // Barrier 1: every party learns whether the run stops or the cycle is skipped.
    MeetAtBarrier1();
    if (m_stop) return false;
    if (m_skip) return true;

    // The workers compute their slices; barrier 2 stops every party as barrier 1 does.
    const auto b1 = Clock::now();
    MeetAtBarrier2();
    if (m_stop) return false;
    stats.workers_time = Clock::now() - b1;
    if (it > 1) stats.max_workers_time = std::max(stats.max_workers_time, stats.workers_time);

    LOG4CPLUS_DEBUG(m_logger, "Start PostProcessing");
    Postprocessing();

    m_steps.CountMissed(it, stats.workers_time);
    m_steps.CountCycle(Clock::now() - m_steps.CycleStart(), it);
    const DataEdc::LoopBuffers& shapes = m_data.Edc().Buffers();
    char text[64];
    const float error0 = shapes.shape_error.empty() ? 0.0F : shapes.shape_error[0];
    std::snprintf(text, sizeof(text), "ModesErr[0] = %f", static_cast<double>(error0));
    stats.debug_info.assign(text);
    m_steps.Report(shapes.shape_applied, shapes.shape_error);
    m_iterations.fetch_add(1);
    return true;
}

bool ActivityEdc2::AwaitsFreshModes(std::uint64_t iteration) const {
    const DataEdc& edc = m_data.Edc();
    return iteration == 0 && ((edc.Setup().pdc_modes_configured && !edc.Buffers().pdc_modes_new) ||
                              (edc.Setup().fdc_modes_configured && !edc.Buffers().fdc_modes_new));
}

void ActivityEdc2::UpdateWorkers() {
    const DataEdc::CommandFlags& commands = m_data.Edc().Commands();
    const bool recording = commands.rec_active.load();
    const bool loopback = commands.rec_loopback.load();
    const int decimation = commands.rec_decimation.load();
    for (auto& worker : m_workers) {
        worker->Update(m_load_workers, m_steps.CycleTimestamp(), recording, loopback, decimation);
    }
    m_load_workers = false;
}

void ActivityEdc2::MeetAtBarrier1() {
    LOG4CPLUS_DEBUG(m_logger, "ActivityEdc2 on barrier1");
    if (!m_threaded) {
        BarrierCompletion1();
    } else if (!m_barrier1.Wait()) {
        m_stop = true;
    }
}

void ActivityEdc2::MeetAtBarrier2() {
    LOG4CPLUS_DEBUG(m_logger, "ActivityEdc2 on barrier3");
    if (!m_threaded) {
        for (auto& worker : m_workers) worker->Step();
        BarrierCompletion2();
    } else if (!m_barrier2.Wait()) {
        m_stop = true;
    }
}

void ActivityEdc2::CollectSlices() {
    for (const auto& worker : m_workers) worker->Collect();
}

template <class Step>
void ActivityEdc2::Guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "Exception " << e.what() << " (it = " << m_iterations.load() << ")");
        m_stop = true;
        m_failed = true;
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "Unknown exception (it = " << m_iterations.load() << ")");
        m_stop = true;
        m_failed = true;
    }
}

bool ActivityEdc2::Preprocessing() {
    LOG4CPLUS_DEBUG(m_logger, "Start PreProcessing");
    bool skip = false;
    Guarded([&] {
        const std::uint64_t it = m_iterations.load();
        switch (m_steps.Acquire(it)) {
            case EdcSteps::Sample::TAKEN:
                break;
            case EdcSteps::Sample::SYNC_TIMEOUT:
            case EdcSteps::Sample::MEAS_TIMEOUT:
            case EdcSteps::Sample::STOPPED:
                skip = true;
                return;
            case EdcSteps::Sample::NO_FILE_SAMPLE:
                LOG4CPLUS_ERROR(m_logger, "Can't get measurement from file (it = " << it << ")");
                m_stop = true;
                m_failed = true;
                return;
        }
        m_steps.PrepareInput();
        m_steps.Stats().read_meas_time = Clock::now() - m_steps.Arrival();
    });
    return skip;
}

void ActivityEdc2::Postprocessing() {
    Guarded([&] {
        m_steps.Combine(m_workers);
        m_steps.FinishOutput(m_iterations.load() == 0);
    });
}

void ActivityEdc2::StopOnRequestOrError(const char* barrier) {
    if (m_stop) {
        LOG4CPLUS_DEBUG(m_logger, barrier << " stop Workers");
        StopWorkers();
    }
    if (std::any_of(m_workers.begin(), m_workers.end(), [](const auto& w) { return w->HasError(); })) {
        LOG4CPLUS_DEBUG(m_logger, barrier << " one or more Workers in error, stop!");
        StopWorkers();
        m_stop = true;
        m_failed = true;
    }
}

void ActivityEdc2::BarrierCompletion1() { TellWorkersStopOrSkip(); }

void ActivityEdc2::BarrierCompletion2() {
    LOG4CPLUS_DEBUG(m_logger, "Barrier2 completion start");
    StopOnRequestOrError("Barrier2");
    // Every other party is held: the tasks and the loop data are this
    // thread's alone. The slices are read back also when the run stops here.
    CollectSlices();
    LOG4CPLUS_DEBUG(m_logger, "Barrier2 completion end");
}

void ActivityEdc2::TellWorkersStopOrSkip() {
    LOG4CPLUS_DEBUG(m_logger, "Barrier1 completion start");
    StopOnRequestOrError("Barrier1");
    // Here, while every worker is held: a skipped cycle sends the loop to its
    // next barrier 1 without meeting barrier 2, so a flag written outside a
    // completion could reach a worker that has not yet read this cycle's.
    for (auto& worker : m_workers) worker->SetSkip(m_skip);
    LOG4CPLUS_DEBUG(m_logger, "Barrier1 completion end");
}

void ActivityEdc2::End() {
    // Every failure reaches the state machine, not only those of the set-up.
    if (m_failed) PostErrorEvent(m_app);
    EdcLoop::End();
}

void ActivityEdc2::EndRun() {
    LOG4CPLUS_INFO(m_logger, PrintStats());
    // Release every worker, wherever it waits, before joining it.
    StopWorkers();
    AbortBarriers();
    JoinWorkers();
    DeleteWorkers();
    m_steps.End();
}

void ActivityEdc2::StopWorkers() {
    for (auto& worker : m_workers) worker->SetStop(true);
}

std::string ActivityEdc2::PrintStats() const { return m_steps.StatsText(); }

}  // namespace m1::fyrctr
