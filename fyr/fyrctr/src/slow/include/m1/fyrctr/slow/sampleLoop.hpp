#pragma once

#include "m1/fyrctr/shared/loopFrame.hpp"
#include "m1/fyrctr/shared/sampleSource.hpp"

#include "kop/countedWarning.hpp"
#include "ribbek/syncNotifier.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quor::app {
class Application;
}

namespace m1::fyrctr {

class DataContext;

// What tells the PDC and the FDC loop apart in their common frame: the
// thread's name, their configuration keys and their messages.
struct SampleLoopKeys {
    std::string thread_name;       // also the logger's suffix
    std::string key_cpu;
    std::string key_priority;
    std::string key_numa;
    std::string key_sync_driven;
    std::string key_meas_from_file;
    std::string key_period;
    std::string meas_timeout_text;  // followed by the iteration count and ")."; a WARN line
    std::string replay_empty_text;
    log4cplus::LogLevel zero_stamp_level;  // above DEBUG: written off the cycle, like the time-outs
    std::string zero_stamp_text;  // followed by the iteration count and ")."
};

// A loop that takes one measurement sample per cycle from shared memory or
// from the replay: synchronisation, sample, the derived loop's computation,
// statistics. The frame pauses the period before each cycle; the cycle's time
// counts from the start of that pause. A test may call Cycle() directly
// after Begin().
template <norvel::FeType T, class Stats>
class SampleLoop : public LoopActivity<SampleLoop<T, Stats>> {
public:
    using Record = norvel::SingleFEMeasType<T>;
    using Frame = LoopActivity<SampleLoop<T, Stats>>;

    ~SampleLoop() override;

    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // What a run does before its first cycle: the settings read afresh, the
    // loop data initialised and loaded, statistics and counter at zero.
    void Begin();
    CycleOutcome Cycle();
    // The end-of-run lines.
    void End();

    const Stats& GetStats() const { return m_stats; }
    std::uint64_t GetIterations() const { return m_iterations.load(); }

protected:
    SampleLoop(const std::string& name, quor::app::Application& app, DataContext& data, SampleLoopKeys keys,
               norvel::SHMMeas<T>& shm, const fyrcore::FeMeas<T>& replay);

    // Init and Load of the loop data.
    virtual void InitData() = 0;
    // Copies what the loop needs from the record, at once.
    virtual void CopyIn(const Record& record) = 0;
    // The copied sample may enter the loop's state; a cycle on one that may
    // not is skipped.
    virtual bool SampleUsable() { return true; }
    // The rest of the cycle on the copied sample: `ts` is its stamp, `ts_out` the one of the outputs.
    virtual void Compute(double ts, double ts_out) = 0;

    using Frame::m_logger;
    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};
    Stats m_stats;

private:
    friend Frame;
    void PrepareThread();
    void OnRunFailed();
    CycleOutcome Timeout(CycleOutcome outcome, std::uint64_t& count, kop::CountedWarning& warning);
    // The waits of one cycle, each at most one period, and cut short by a stop request.
    bool WaitForSync(double& sync_time);
    typename SampleSource<T>::Result TakeSample(double sync_time, double& ts);

    SampleLoopKeys m_keys;
    bool m_sync_driven = false;
    bool m_meas_from_file = false;
    std::chrono::milliseconds m_period{1000};
    std::chrono::steady_clock::time_point m_begun{};
    norvel::WatchedObject& m_object;  // the measurement object, watched while a run is on
    SampleSource<T> m_source;
    // The last notification this loop took; joined at the start of each run.
    ribbek::SyncNotifier::Cursor m_sync_cursor;
    // Counted in the cycle, written by the statistics mailbox's thread; the
    // zero-stamp line only when its level is above DEBUG.
    kop::CountedWarning m_sync_timeout_warning;
    kop::CountedWarning m_meas_timeout_warning;
    kop::CountedWarning m_zero_stamp_warning;
};

}  // namespace m1::fyrctr
