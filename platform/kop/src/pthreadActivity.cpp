/*
 * Runs an activity's Run body on its own std::thread, named after the activity and, when asked,
 * pinned to one CPU with a SCHED_FIFO priority. The state machine's start calls StartThread, while
 * stop and the destructor request a stop and join. m_mutex guards the thread object and the name;
 * m_running is set just before a thread is made and cleared when its body returns.
 */
#include "koprt/pthreadActivity.hpp"

#include "koprt/frameworkLogger.hpp"

#include <log4cplus/loggingmacros.h>
#include <sched.h>

#include <cstring>
#include <exception>

namespace kop {

namespace {

void SetThreadName(pthread_t thread, const std::string& name) {
    // The kernel keeps 15 characters and refuses longer names outright.
    pthread_setname_np(thread, name.substr(0, 15).c_str());
}

}  // namespace

PthreadActivity::PthreadActivity(const std::string& name, int cpu, int priority)
    : ThreadBaseActivity(name), m_name(name), m_cpu(cpu), m_priority(priority) {}

// Joining here keeps the thread from outliving the members it uses; called from the activity's own
// thread, nothing is joined.
PthreadActivity::~PthreadActivity() {
    RequestStop();
    JoinThread();
}

void PthreadActivity::start(stagr::Context*) {
    StartThread();
}

void PthreadActivity::stop(stagr::Context*) {
    RequestStop();
    JoinThread();
}

pthread_t PthreadActivity::GetNativeHandle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // native_handle is not const, hence the cast; with no thread held, a default pthread_t comes
    // back.
    return m_thread.joinable() ? const_cast<std::thread&>(m_thread).native_handle() : pthread_t{};
}

bool PthreadActivity::IsThreadJoined() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_thread.joinable();
}

void PthreadActivity::StartThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        if (IsRunning()) {
            LOG4CPLUS_DEBUG(GetLogger(), "Activity " << getId() << " is already running.");
            return;
        }
        // A finished thread still held is joined with the lock released, then replaced by a new
        // one.
        std::thread ended = std::move(m_thread);
        lock.unlock();
        ended.join();
        lock.lock();
    }
    ClearStopRequest();
    m_running.store(true, std::memory_order_release);
    m_thread = std::thread([this] { ThreadMain(); });
}

void PthreadActivity::JoinThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A thread joining itself would throw std::system_error, so a stop from inside Run leaves
        // the thread to end alone. The join is done outside the lock so that other calls need not
        // wait for it.
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
        thread = std::move(m_thread);
    }
    thread.join();
}

void PthreadActivity::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_name = name;
    // Before the start the stored name is applied by the new thread itself.
    if (m_thread.joinable() && IsRunning()) SetThreadName(m_thread.native_handle(), name);
}

std::string PthreadActivity::GetName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

void PthreadActivity::ApplySchedulingToSelf() {
    const int cpu = GetCPU();
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        int rc = EINVAL;
        // A CPU number beyond the set's size is reported as EINVAL without calling the library.
        if (cpu < CPU_SETSIZE) {
            CPU_SET(cpu, &set);
            rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
        }
        if (rc != 0) {
            LOG4CPLUS_ERROR(GetLogger(), "Activity " << getId() << ": cannot set CPU affinity to " << cpu << ": "
                                                     << std::strerror(rc));
        }
    }
    const int priority = GetPriority();
    if (priority >= 0) {
        sched_param param{};
        param.sched_priority = priority;
        const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        // Failures such as EPERM, for lack of real-time privilege, are only logged; the thread
        // runs on unchanged.
        if (rc != 0) {
            LOG4CPLUS_ERROR(GetLogger(), "Activity " << getId() << ": cannot set SCHED_FIFO priority " << priority
                                                     << ": " << std::strerror(rc));
        }
    }
}

void PthreadActivity::ThreadMain() {
    SetThreadName(pthread_self(), GetName());
    ApplySchedulingToSelf();
    // Last resort: an exception that leaves Run ends this thread, not the process.
    try {
        Run();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(GetLogger(), "Activity " << getId() << " ended with exception: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(GetLogger(), "Activity " << getId() << " ended with an unknown exception.");
    }
    // Cleared also when Run threw.
    m_running.store(false, std::memory_order_release);
}

}  // namespace kop
