#pragma once

#include "m1/fyrctr/stats.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// Carries an EDC loop's statistics and target-variable inputs to the online
// database writer on a thread of its own, so that the control cycle never
// formats, allocates or waits for a lock held by another thread: the loop only
// tries the mailbox's lock and copies into storage sized at Start. A post that
// finds the mailbox busy is dropped; the next cycle's post carries newer values.
class EdcReporter {
public:
    explicit EdcReporter(DataContext& data);
    ~EdcReporter();
    EdcReporter(const EdcReporter&) = delete;
    EdcReporter& operator=(const EdcReporter&) = delete;

    // Sizes the mailbox for num_modes target-variable values and starts the thread.
    void Start(int num_modes);
    // Loop side; never waits.
    void Post(const StatsEdc& stats);
    void Post(const StatsEdc& stats, const std::vector<float>& shape_applied, const std::vector<float>& shape_error);
    // Hands over these last statistics (waiting for the mailbox) and ends the thread.
    void Stop(const StatsEdc& stats);

private:
    void Main();
    // Takes what is pending and writes it outside the lock.
    void Deliver();

    DataContext& m_data;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_running = false;
    bool m_stats_pending = false;
    bool m_target_pending = false;
    StatsEdc m_stats;
    std::vector<float> m_applied;
    std::vector<float> m_error;
    std::thread m_thread;
};

}  // namespace m1::fyrctr
