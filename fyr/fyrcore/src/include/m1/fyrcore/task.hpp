#pragma once

#include "m1/fyrcore/common.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace m1::fyrcore {

// A unit of work that a worker thread initialises once and executes every cycle.
class Task {
public:
    explicit Task(const std::string& name);
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual void Initialize() = 0;
    virtual void Configure(const std::map<std::string, std::string>& cfg) = 0;
    virtual void Execute(double timestamp, bool is_first_execution) = 0;

    const std::string& GetName() const { return m_name; }
    log4cplus::Logger& GetTaskLogger() { return m_logger; }
    std::int64_t GetLastDuration() const { return m_last_duration.load(); }
    std::int64_t GetMaxDuration() const { return m_max_duration.load(); }

protected:
    // Stores the duration of an Execute that started at `start`; called once at
    // its very end. One writer: the maximum needs no compare-exchange.
    void RecordDuration(std::chrono::steady_clock::time_point start) {
        const std::int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        m_last_duration.exchange(ns);
        if (m_max_duration.load() < ns) m_max_duration.exchange(ns);
    }

    std::string m_name;
    log4cplus::Logger m_logger;
    std::atomic<std::int64_t> m_last_duration{0};
    std::atomic<std::int64_t> m_max_duration{0};
};

}  // namespace m1::fyrcore
