#pragma once

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/loopData.hpp"

#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/pidFilter.hpp"
#include "m1/fyrcore/recorder.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/SHMRef.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace m1::fyrctr {

// What the edge-sensor control loop works on besides its threads: the slices
// of modes the workers compute, the matrices, filter/PID contexts, rate
// limiter, mode selection, the local copies of the sample and of the
// reference, the shared-memory reader and writer and the recorders. The loop
// thread calls Init and Load at each start and then the per-cycle operations,
// which allocate nothing, log nothing above DEBUG and never wait for a lock
// another loop holds.
class DataEdc {
public:
    using EsRecord = norvel::SingleFEMeasType<norvel::FE_TYPES_COLLECT_ES_MEAS>;

    explicit DataEdc(Config& config);
    virtual ~DataEdc();
    DataEdc(const DataEdc&) = delete;
    DataEdc& operator=(const DataEdc&) = delete;

    void Create();
    // Throws kop::Exception naming the key for a worker count below 1 or above
    // num_pact, slice sizes that are not positive or do not add up to
    // num_pact, a bad mode list, or a segment count other than the records'.
    void Init();
    void Load();
    // Before a run: the configured matrix files are usable (CheckMatrixFiles).
    void CheckFiles() const;

    void ParseModesConfig(const std::string& key, std::vector<std::vector<bool>>& flags, bool& any);

    // Rows (or, for MODES2PACT, columns) of the worker's slice; std::out_of_range
    // for a worker that does not exist.
    std::vector<float> GetP2EdcSubmatrix(int worker) const;
    std::vector<float> GetPact2ModesSubmatrix(int worker) const;
    std::vector<float> GetModes2PactSubmatrix(int worker) const;
    // The same rows in place, for a task to copy without a temporary.
    std::span<const float> P2EdcRows(int worker) const;
    std::span<const float> Pact2ModesRows(int worker) const;

    // Per cycle. False when there is no record, or the front end is rewriting
    // it (stamp 0) or rewrote it while it was being copied: the cycle has no
    // sample then. On success
    // m_es_timestamp and m_es_sample_number hold the copied sample's stamps.
    bool CopyEsMeasFromShm(const EsRecord* record);
    // Payload first, then the sample number, then the time stamp (cleared
    // before and set last, with release ordering): a reader that sees the new
    // stamp sees the new references, and one that copies across a rewrite sees
    // the stamp change.
    void CopyPactRefToShm(long long sample_number, double timestamp);
    void CopyPdcFdcModes(fyrcore::LazyBuffer& pdc, fyrcore::LazyBuffer& fdc);
    void MergeModesRef(fyrcore::DoubleMap& fig_ref);
    void ApplyEsConditioning();
    void ApplyRateLimiter(bool first);

    // SaveData of "modes-in" and "modes-out". Waits while Init rebuilds the
    // per-worker recorders for another worker count. False when no file was
    // written (a recorder without rows).
    bool SaveModesIn(const std::string& file);
    bool SaveModesOut(const std::string& file);
    // SaveData of several of the loop's recordings ("es-p-meas", "es-s-meas",
    // "es-g-meas", "pact-ref", "modes-in", "modes-out"), in one joint save so
    // that their files cover the same cycles; `file_of` names each file. The
    // number of files written.
    int SaveRecordings(const std::vector<std::string>& ids,
                       const std::function<std::string(const std::string& id)>& file_of);

    Config& m_config;
    const int m_num_segments;
    const int m_num_pact;
    const int m_num_es;
    int m_num_workers;
    std::vector<int> m_worker_sizes;
    std::vector<int> m_worker_offsets;
    bool m_pid_enabled = false;
    bool m_filter_enabled = false;
    bool m_rate_limiter_enabled = false;
    bool m_fig_ref_updated = false;
    std::atomic<bool> m_feed_forward{false};
    std::vector<float> m_es_piston;
    std::vector<float> m_es_shear;
    std::vector<float> m_es_gap;
    double m_es_timestamp = 0.0;
    std::uint64_t m_es_sample_number = 0;
    std::vector<float> m_modes_ref;
    std::vector<float> m_shape_applied;
    std::vector<float> m_pact_ref;
    std::array<bool, norvel::NORVEL_NUM_SEGMENTS> m_segment_enabled{};
    std::array<bool, norvel::NORVEL_NUM_SEGMENTS> m_segment_clear_flags{};
    float m_sampling_period;
    float m_rate_upper_limit;
    float m_rate_lower_limit;
    std::vector<float> m_rate_limiter_corr;
    std::vector<float> m_pact_ref_last;
    std::vector<float> m_pdc_modes;
    std::vector<float> m_fdc_modes;
    std::vector<std::vector<bool>> m_pdc_mode_flags;
    std::vector<std::vector<bool>> m_fdc_mode_flags;
    bool m_pdc_modes_new = false;
    bool m_fdc_modes_new = false;
    bool m_pdc_modes_configured = false;
    bool m_fdc_modes_configured = false;
    std::vector<float> m_pact2modes;
    std::vector<float> m_p2edc;
    std::vector<float> m_modes2pact;
    std::vector<float> m_t1;
    std::vector<fyrcore::PidFilterContext> m_pid_filters;
    std::vector<float> m_shape_error;
    norvel::SHMMeas<norvel::FE_TYPES_COLLECT_ES_MEAS> m_es_meas_shm;
    norvel::SHMRef m_pact_ref_shm;
    fyrcore::Recorder m_rec_es_p;
    fyrcore::Recorder m_rec_es_s;
    fyrcore::Recorder m_rec_es_g;
    fyrcore::Recorder m_rec_pact_ref;
    std::atomic<bool> m_rec_active{false};
    std::atomic<bool> m_rec_loopback{false};
    std::atomic<int> m_rec_decimation{0};
    // One per worker of the run; rebuilt by Init under the mutex when the
    // worker count changed, so a save never sees them go.
    std::mutex m_mode_recorders_mutex;
    std::vector<fyrcore::Recorder> m_modes_in_recorders;
    std::vector<fyrcore::Recorder> m_modes_out_recorders;

private:
    // P2EDC, PACT2MODES, MODES2PACT, PID-FILTERS, T1.
    std::array<MatrixFile, 5> MatrixFiles() const;
    void MakeModeRecorders();
    std::span<const float> Rows(const std::vector<float>& matrix, int cols, int worker) const;
};

}  // namespace m1::fyrctr
