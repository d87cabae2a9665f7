/*
 * Hands the EDC loop's statistics and target-variable shapes to the data context on a thread of
 * its own. Start opens the mailbox and starts Main, and Post is called from the cycle. Main wakes
 * every REPORT_INTERVAL and calls Deliver, which takes what is pending under the mutex and passes
 * it on outside it. Stop posts the final statistics, joins the thread and delivers once more on
 * the caller's thread.
 */
#include "m1/fyrctr/edcReporter.hpp"

#include "m1/fyrctr/dataContext.hpp"

#include <algorithm>
#include <chrono>

namespace m1::fyrctr {

namespace {

// The writer sends to the database about once a second; a few handovers per
// second are plenty and keep this thread idle.
constexpr std::chrono::milliseconds REPORT_INTERVAL{50};

// Text of debug_info written by the loops fits; reserved so assigning it in the
// cycle allocates nothing.
constexpr std::size_t DEBUG_INFO_CAPACITY = 128;

// dst := src without allocating once dst has src's size.
void CopyInto(std::vector<float>& dst, const std::vector<float>& src) {
    // Copies only the common length: a longer source loses its tail, and a shorter one leaves
    // dst's last entries as they were.
    std::copy_n(src.begin(), std::min(src.size(), dst.size()), dst.begin());
}

}  // namespace

EdcReporter::EdcReporter(DataContext& data) : m_data(data) {}

EdcReporter::~EdcReporter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void EdcReporter::Start(int num_modes) {
    // A second Start while the thread still runs is ignored; Stop joins it, so a later Start
    // works.
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_stats_pending = false;
        m_target_pending = false;
        m_stats = StatsEdc{};
        m_stats.debug_info.reserve(DEBUG_INFO_CAPACITY);
        // These buffers are sized here once, so a later Post copies into them without allocating;
        // a negative count gives empty vectors.
        m_applied.assign(static_cast<std::size_t>(std::max(0, num_modes)), 0.0F);
        m_error.assign(m_applied.size(), 0.0F);
    }
    m_thread = std::thread([this] { Main(); });
}

void EdcReporter::Post(const StatsEdc& stats) {
    // The cycle never waits: a post that finds the mutex held is dropped, and the next one
    // replaces it.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    m_stats = stats;
    m_stats_pending = true;
}

void EdcReporter::Post(const StatsEdc& stats, const std::vector<float>& shape_applied,
                       const std::vector<float>& shape_error) {
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    m_stats = stats;
    m_stats_pending = true;
    CopyInto(m_applied, shape_applied);
    CopyInto(m_error, shape_error);
    m_target_pending = true;
}

void EdcReporter::Stop(const StatsEdc& stats) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stats = stats;
        m_stats_pending = true;
        m_running = false;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // Only one Deliver finds the final statistics pending, because pending flags are cleared when
    // taken. Main's last pass may already have sent them.
    Deliver();
}

void EdcReporter::Main() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        // Returns on a stop or after the interval. Either way, one delivery follows before the
        // loop condition is checked again.
        m_cond.wait_for(lock, REPORT_INTERVAL, [this] { return !m_running; });
        lock.unlock();
        Deliver();
        lock.lock();
    }
}

void EdcReporter::Deliver() {
    StatsEdc stats;
    std::vector<float> applied;
    std::vector<float> error;
    bool with_stats = false;
    bool with_target = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        with_stats = m_stats_pending;
        with_target = m_target_pending;
        // The copies allocate here, on the reporter's thread, so that the data context's calls run
        // without the mutex held and Post is not blocked meanwhile.
        if (with_stats) stats = m_stats;
        if (with_target) {
            applied = m_applied;
            error = m_error;
        }
        m_stats_pending = false;
        m_target_pending = false;
    }
    if (with_stats) m_data.UpdateDbAsync(stats);
    if (with_target) m_data.UpdateTargetVar(false, applied, error);
}

}  // namespace m1::fyrctr
