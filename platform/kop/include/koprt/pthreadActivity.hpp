#pragma once

#include "koprt/threadBaseActivity.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kop {

// A thread that runs Run() from start() until stop(). A CPU or priority of -1
// leaves that setting to the system; a priority of 0 or more asks for
// SCHED_FIFO at that priority.
class PthreadActivity : public ThreadBaseActivity {
public:
    PthreadActivity(const std::string& name, int cpu, int priority);
    // Stops and joins the thread. A derived class whose Run uses its own
    // members must stop the thread in its own destructor.
    ~PthreadActivity() override;

    // Starts the thread unless it is running; a thread that ended by itself is
    // joined first, so an activity can be started again.
    void start(stagr::Context* context) override;
    // Requests the stop and joins; from the activity's own thread it only
    // requests the stop.
    void stop(stagr::Context* context) override;

    virtual pthread_t GetNativeHandle() const;
    virtual bool IsThreadJoined() const;
    virtual void StartThread();
    virtual void JoinThread();

    virtual void Run() = 0;

    // Thread name: stored, and given to the thread when called on it or while
    // it runs (the system keeps the first 15 characters).
    void SetName(const std::string& name);
    std::string GetName() const;
    int GetCPU() const { return m_cpu.load(); }
    int GetPriority() const { return m_priority.load(); }
    // Take effect at the next start.
    void SetConfiguredCPU(int cpu) { m_cpu.store(cpu); }
    void SetConfiguredPriority(int priority) { m_priority.store(priority); }

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }

private:
    void ThreadMain();
    void ApplySchedulingToSelf();

    mutable std::mutex m_mutex;  // guards m_name and m_thread
    std::string m_name;
    std::thread m_thread;
    std::atomic<int> m_cpu;
    std::atomic<int> m_priority;
    std::atomic<bool> m_running{false};
};

// Thread activity whose settings a configuration may supply.
class ConfigurablePthreadActivity : public PthreadActivity {
public:
    using PthreadActivity::PthreadActivity;
};

}  // namespace kop
