#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace m1::fyrctr {

// Loop statistics, one record per loop run; the loops fill them and hand them
// to DataContext::UpdateDbAsync. Durations are steady-clock nanoseconds.

struct StatsEdc {
    std::chrono::nanoseconds cycle_time{0};
    std::chrono::nanoseconds max_cycle_time{0};
    std::chrono::nanoseconds min_cycle_time{0};
    std::chrono::nanoseconds read_meas_time{0};
    std::chrono::nanoseconds workers_time{0};
    std::chrono::nanoseconds max_workers_time{0};
    std::chrono::nanoseconds combine_time{0};
    std::chrono::nanoseconds write_time{0};
    std::chrono::nanoseconds update_time{0};
    std::chrono::nanoseconds wait_meas_time{0};
    std::chrono::nanoseconds wait_sync_time{0};
    std::uint64_t slow_cycles = 0;
    std::uint64_t missed_samples = 0;
    std::uint64_t meas_timeouts = 0;
    std::uint64_t sync_timeouts = 0;
    int sample_nr_mod_pact = 0;
    int sample_nr_mod_p = 0;
    std::string debug_info;
    // Whole seconds since the loop last took a sample (0 while they come).
    std::uint32_t seconds_without_samples = 0;
};

// The synchronisation count stands before the measurement count here.
struct StatsPdc {
    std::chrono::nanoseconds cycle_time{0};
    std::chrono::nanoseconds wait_meas_time{0};
    std::chrono::nanoseconds wait_sync_time{0};
    std::uint64_t sync_timeouts = 0;
    std::uint64_t meas_timeouts = 0;
};

// The PDC fields, then the sample number of the FDC loop's piston modulation.
struct StatsFdc : StatsPdc {
    int sample_nr_mod = 0;
};

struct StatsLut {
    std::chrono::nanoseconds cycle_time{0};
};

}  // namespace m1::fyrctr
