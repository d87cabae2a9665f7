#pragma once

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/task.hpp"

#include "quor/app/activity.hpp"

#include <log4cplus/logger.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

struct ActivityWorkerConfig {
    std::string name;
    int num_workers = 1;   // workers sharing one start counter
    int index = 0;         // the owner's number for this worker; not read by the worker
    int cpu = -1;          // negative: not set
    int priority = -1;     // negative: not set
    int numa_node = -1;    // negative: memory policy left alone
    std::int64_t start_timeout_ms = 1000;
    log4cplus::Logger logger = GetLogger();
};

// Shared by a coordinator and all its workers; the coordinator owns the
// objects. The first seven fields are the whole hand-shake; the last two are
// safeguards a coordinator may add (null: not used).
struct ActivityWorkerControl {
    void* owner = nullptr;  // for the coordinator's own use; not read by the worker
    std::mutex* ready_mutex = nullptr;
    std::condition_variable* ready_cond = nullptr;
    int* ready_counter = nullptr;
    std::mutex* start_mutex = nullptr;
    std::condition_variable* start_cond = nullptr;
    // Above 0 while a start is handed out, 0 when idle, -1 once stopped.
    int* start_counter = nullptr;
    // Number of the current start, raised by each start signal under start_mutex.
    // A worker runs once per number, so one that comes back while the others
    // are still being admitted waits for the next start instead of running
    // twice (and leaving another worker without its run).
    std::uint64_t* start_epoch = nullptr;
    // Workers that left their start wait at its time-out, counted under
    // start_mutex; no start is handed out while one has left. Null: not counted.
    int* left_workers = nullptr;
};

// Thread that runs its task once per start signal of a coordinator. The task
// is initialised on the worker's thread when the thread starts.
class ActivityWorker : public quor::app::Activity {
public:
    ActivityWorker(const ActivityWorkerConfig& config, const ActivityWorkerControl& control, Task& task);
    ~ActivityWorker() override;

    // Also wakes the worker from its start wait, so a stop never waits for the time-out.
    void stop(stagr::Context* context) override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

protected:
    ActivityWorkerConfig m_config;
    ActivityWorkerControl m_control;
    Task& m_task;
};

// Coordinator side of the handshake.

// The objects a coordinator shares with its workers, in one place.
struct ActivityWorkerHandshake {
    std::mutex ready_mutex;
    std::condition_variable ready_cond;
    int ready_counter = 0;
    std::mutex start_mutex;
    std::condition_variable start_cond;
    int start_counter = 0;
    std::uint64_t start_epoch = 0;

    ActivityWorkerControl Control() {
        ActivityWorkerControl c;
        c.ready_mutex = &ready_mutex;
        c.ready_cond = &ready_cond;
        c.ready_counter = &ready_counter;
        c.start_mutex = &start_mutex;
        c.start_cond = &start_cond;
        c.start_counter = &start_counter;
        c.start_epoch = &start_epoch;
        return c;
    }
};

// Worker side of the handshake.

enum class StartDecision { RUN, STOP, TIME_OUT };

struct StartWait {
    StartDecision decision = StartDecision::TIME_OUT;
    int start_counter = 0;  // as the decision left it
};

// Counts the calling worker ready (back at its start wait) and wakes the
// coordinator; the ready count after it.
int ReportWorkerReady(const ActivityWorkerControl& control);

// Waits until a start this worker has not run yet (any start, without start
// numbers) is handed out (then admits the worker: counts it in and remembers
// the start in `last_epoch`), the group
// is stopped or `stop_requested` holds, or `deadline` passes (then the worker
// counts itself as left). A stop wins over a start handed out at the same time.
StartWait WaitForStart(const ActivityWorkerControl& control, int num_workers, std::uint64_t& last_epoch,
                       std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop_requested);

// One turn of a worker at the hand-shake, with its log lines: counts it ready,
// then waits at most `timeout` for its start (WaitForStart). True when the
// worker is to run its task once; false when it is to end (stopped, or no
// start in time).
bool AwaitWorkerStart(const ActivityWorkerControl& control, int num_workers, std::uint64_t& last_epoch,
                      std::chrono::milliseconds timeout, const std::function<bool()>& stop_requested,
                      const log4cplus::Logger& logger, const std::string& id);

// Hands out one start: every waiting worker of the group runs its task once.
// False, with no start handed out, when a worker has left the group.
bool SignalWorkersStart(const ActivityWorkerControl& control);
// Ends every worker of the group at its next start wait.
void SignalWorkersStop(const ActivityWorkerControl& control);
// Waits until `count` workers are ready (back at their start wait), then
// resets the ready counter for the next cycle. False on time-out.
bool WaitWorkersReady(const ActivityWorkerControl& control, int count, std::chrono::milliseconds timeout);

}  // namespace m1::fyrcore
