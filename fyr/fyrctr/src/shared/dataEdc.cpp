/*
 * Holds the EDC loop's setup and per-cycle data: worker slices, matrices, PID filters, mode flags,
 * rate-limiter settings, local buffers, shared-memory handles and recorders. Create builds one
 * pair of mode recorders per worker. Init then resets everything to defaults: identity matrices,
 * zeroed buffers, and actuators split into contiguous worker slices with mode flags stored per
 * slice. Load afterwards replaces the matrices from the configured files. Loop-side methods copy
 * ES samples from shared memory or replay, condition them with T1, merge references, rate-limit
 * the PACT reference and publish it with a stamp protocol that readers can check.
 */
#include "m1/fyrctr/shared/dataEdc.hpp"

#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrctr/shared/loopData.hpp"
#include "m1/fyrctr/config/edcRules.hpp"

#include "koprt/assert.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"
#include "norvel/stamp.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace m1::fyrctr {

// Binds each shared-memory handle to its fixed IPC name and gives each recorder its identifier.
DataEdc::LoopBuffers::LoopBuffers()
    : es_meas_shm(norvel::NORVEL_IPC_NAME_SHMMEAS_ES),
      pact_ref_shm(norvel::NORVEL_IPC_NAME_SHMREF),
      rec_es_p(ID_ES_P_MEAS),
      rec_es_s(ID_ES_S_MEAS),
      rec_es_g(ID_ES_G_MEAS),
      rec_pact_ref(ID_PACT_REF) {}

// The rate-limiter values read here are read again by ResetRateLimiter during Init, so a changed
// configuration takes effect at the next Init.
DataEdc::DataEdc(Config& config)
    : m_config(config),
      m_num_segments(config.m_num_segments),
      m_num_pact(config.m_num_pact),
      m_num_es(config.m_num_es) {
    M1_LOG_ENTRY(GetLogger());
    m_setup.sampling_period = config.GetParam<float>(KEY_CFG_EDC_SAMPLING_PERIOD_SEC);
    m_setup.rate_upper_limit = config.GetParam<float>(KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT);
    m_setup.rate_lower_limit = config.GetParam<float>(KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT);
}

DataEdc::~DataEdc() { M1_LOG_ENTRY(GetLogger()); }

// Rebuilds under the mutex that SaveModesIn and SaveModesOut also take, so a save never walks a
// list while it is being rebuilt. Each worker gets one input and one output recorder suffixed with
// its index; workers = 3 gives suffixes -0, -1, -2. A count of zero or less leaves both lists
// empty.
void DataEdc::MakeModeRecorders(int workers) {
    std::lock_guard<std::mutex> lock(m_mode_recorders_mutex);
    m_mode_recorders.modes_in.clear();
    m_mode_recorders.modes_out.clear();
    for (int i = 0; i < workers; ++i) {
        m_mode_recorders.modes_in.emplace_back(ID_MODES_IN + "-" + std::to_string(i));
        m_mode_recorders.modes_out.emplace_back(ID_MODES_OUT + "-" + std::to_string(i));
    }
}

// Clears the segment enable flags. Init does not clear them again, so this is the only reset.
void DataEdc::Create() {
    M1_LOG_ENTRY(GetLogger());
    m_setup.segment_enabled.fill(false);
    MakeModeRecorders(ReadWorkerCount(m_config));
}

// The order matters: SelectModes needs the worker offsets and sizes that DivideSlices sets, and
// ParseModesConfig places modes by those slices.
void DataEdc::Init() {
    M1_LOG_ENTRY(GetLogger());
    LOG4CPLUS_INFO(GetLogger(), "DataEdc initialization");
    CheckSegmentCount(m_config);
    ReadSwitches();
    DivideSlices();
    ResetRateLimiter();
    ResetMatrices();
    SelectModes();
    ResetBuffers();
    ResetReferenceOutput();
    SizeRecorders();
}

void DataEdc::ReadSwitches() {
    m_setup.pid_enabled = m_config.GetParam<bool>(KEY_CFG_EDC_PID_ENABLED);
    m_setup.filter_enabled = m_config.GetParam<bool>(KEY_CFG_EDC_FILTER_ENABLED);
    m_setup.rate_limiter_enabled = m_config.GetParam<bool>(KEY_CFG_EDC_RATE_LIMITER_ENABLED);
}

// Slice offsets are prefix sums of the sizes. Sizes {4, 3, 3} give offsets {0, 4, 7}, so worker 1
// owns actuators 4 to 6.
void DataEdc::DivideSlices() {
    const int workers = ReadWorkerCount(m_config);
    const std::string text = m_config.GetParam<std::string>(KEY_CFG_EDC_WORKERS_SIZE);
    std::vector<int> sizes = SliceSizes(text, workers, m_num_pact);
    if (!text.empty()) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            LOG4CPLUS_DEBUG(GetLogger(), "Configured slice size for Worker[" << i << "] = " << sizes[i]);
        }
    }
    m_setup.num_workers = workers;
    m_setup.worker_sizes = std::move(sizes);
    m_setup.worker_offsets.assign(m_setup.worker_sizes.size(), 0);
    for (std::size_t i = 1; i < m_setup.worker_sizes.size(); ++i) {
        m_setup.worker_offsets[i] = m_setup.worker_offsets[i - 1] + m_setup.worker_sizes[i - 1];
    }
    // The loops hand worker i the recorders at index i.
    if (m_mode_recorders.modes_in.size() != static_cast<std::size_t>(workers)) MakeModeRecorders(workers);
}

// Zeroes the per-actuator correction and the last limited reference, so no value from an earlier
// run reaches the first cycle.
void DataEdc::ResetRateLimiter() {
    m_setup.sampling_period = m_config.GetParam<float>(KEY_CFG_EDC_SAMPLING_PERIOD_SEC);
    m_setup.rate_upper_limit = m_config.GetParam<float>(KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT);
    m_setup.rate_lower_limit = m_config.GetParam<float>(KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT);
    const auto pact = static_cast<std::size_t>(m_num_pact);
    m_buffers.rate_limiter_corr.assign(pact, 0.0f);
    m_buffers.pact_ref_last.assign(pact, 0.0f);
}

// Identity and zero defaults, kept wherever Load does not overwrite them. With T1 all zero,
// ApplyEsConditioning leaves the pistons unchanged.
void DataEdc::ResetMatrices() {
    fyrcore::AssignIdentity(m_setup.p2edc, m_num_pact, m_num_es);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized P2EDC to identity");
    fyrcore::AssignIdentity(m_setup.modes2pact, m_num_pact, m_num_pact);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized MODES2PACT to identity");
    fyrcore::AssignIdentity(m_setup.pact2modes, m_num_pact, m_num_pact);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PACT2MODES to identity");
    // Two coefficients per ES: the shear factor at 2i and the gap factor at 2i+1.
    m_setup.t1.assign(static_cast<std::size_t>(m_num_es) * 2, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized T1 to 0.0");
    m_setup.pid_filters.assign(static_cast<std::size_t>(m_num_pact), fyrcore::PidFilterContext{});
    for (auto& ctx : m_setup.pid_filters) fyrcore::PidFilterDefault(ctx);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PidFilters to identity");
}

void DataEdc::SelectModes() {
    const auto pact = static_cast<std::size_t>(m_num_pact);
    m_buffers.pdc_modes.assign(pact, 0.0f);
    m_buffers.fdc_modes.assign(pact, 0.0f);
    // Flags of an earlier run are dropped.
    const auto workers = static_cast<std::size_t>(m_setup.num_workers);
    // One flag vector per worker, each as long as that worker's slice. Indexing worker_sizes here
    // needs num_workers and worker_sizes from the same DivideSlices call.
    m_setup.pdc_mode_flags.assign(workers, {});
    m_setup.fdc_mode_flags.assign(workers, {});
    for (std::size_t i = 0; i < workers; ++i) {
        const auto size = static_cast<std::size_t>(m_setup.worker_sizes[i]);
        m_setup.pdc_mode_flags[i].assign(size, false);
        m_setup.fdc_mode_flags[i].assign(size, false);
    }
    ParseModesConfig(KEY_CFG_EDC_MODES_PDC, m_setup.pdc_mode_flags, m_setup.pdc_modes_configured);
    ParseModesConfig(KEY_CFG_EDC_MODES_FDC, m_setup.fdc_mode_flags, m_setup.fdc_modes_configured);
}

void DataEdc::ResetBuffers() {
    const auto pact = static_cast<std::size_t>(m_num_pact);
    const auto es = static_cast<std::size_t>(m_num_es);
    m_buffers.fig_ref_updated = false;
    m_buffers.modes_ref.assign(pact, 0.0f);
    m_buffers.shape_applied.assign(pact, 0.0f);
    m_buffers.shape_error.assign(pact, 0.0f);
    m_commands.feed_forward = false;

    m_buffers.es_piston.assign(es, 0.0f);
    m_buffers.es_shear.assign(es, 0.0f);
    m_buffers.es_gap.assign(es, 0.0f);
    m_buffers.es_timestamp = 0.0;
    m_buffers.es_sample_number = 0;
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized ES meas. (local) to 0.0");
    m_buffers.pact_ref.assign(pact, 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized PACT ref. (local) to 0.0");
}

// Clears the shared reference using segment_clear_flags. Only the value "*" enables all
// m_num_segments; any other value leaves the enable flags as they already were.
void DataEdc::ResetReferenceOutput() {
    // A front end restarted since the last run made its objects anew.
    m_buffers.es_meas_shm.Reopen();
    m_buffers.pact_ref_shm.Reopen();
    m_buffers.pact_ref_shm.Clear(m_setup.segment_clear_flags.data());
    LOG4CPLUS_DEBUG(GetLogger(),
                    "Initialized PACT ref. (shared memory) to 0.0 with PACT enabled flags set to FALSE");
    if (m_config.GetParam<std::string>(KEY_CFG_SEGMENTS_ENABLED) == "*") {
        std::fill_n(m_setup.segment_enabled.begin(), m_num_segments, true);
    }
    LOG4CPLUS_DEBUG(GetLogger(), "Configured PACT enable flags");
}

// Each recorder holds capacity samples. ES recorders are m_num_es wide and the PACT recorder is
// m_num_pact wide.
void DataEdc::SizeRecorders() {
    const int capacity = m_config.GetParam<int>(KEY_CFG_REC_NUM_SAMPLES);
    m_buffers.rec_es_p.Init(capacity, m_num_es);
    m_buffers.rec_es_s.Init(capacity, m_num_es);
    m_buffers.rec_es_g.Init(capacity, m_num_es);
    m_buffers.rec_pact_ref.Init(capacity, m_num_pact);
}

// Entries are key, identifier, rows and columns. Load reads them by position 0 to 4, so their
// order must match Load. The PID filters take 10 parameters per actuator.
std::array<MatrixFile, 5> DataEdc::MatrixFiles() const {
    return {{{KEY_CFG_EDC_P2EDC, ID_MAT_P2EDC, m_num_pact, m_num_es},
             {KEY_CFG_EDC_PACT2MODES, ID_MAT_PACT2MODES, m_num_pact, m_num_pact},
             {KEY_CFG_EDC_MODES2PACT, ID_MAT_MODES2PACT, m_num_pact, m_num_pact},
             {KEY_CFG_EDC_PID_FILTERS, ID_PID_FILTERS, m_num_pact, 10},
             {KEY_CFG_EDC_T1, ID_MAT_T1, m_num_es, 2}}};
}

// Checks every matrix file, then requires that each shared-memory name is either free or holds a
// usable object.
void DataEdc::CheckFiles() const {
    CheckMatrixFiles(m_config, MatrixFiles());
    // The run opens them by name: something else there would end it at once.
    norvel::RequireSharedMemoryOrNothing(m_buffers.es_meas_shm.ObjectName());
    norvel::RequireSharedMemoryOrNothing(m_buffers.pact_ref_shm.ObjectName());
}

// The PID file is optional. When one is named, its num_pact x 10 values are turned into filter
// contexts for the current sampling period. A failed conversion, or a filter count other than
// num_pact, throws and names the file and the period.
void DataEdc::Load() {
    M1_LOG_ENTRY(GetLogger());
    const auto files = MatrixFiles();
    LoadMatrixFromKey(m_config, files[0], m_setup.p2edc);
    LoadMatrixFromKey(m_config, files[1], m_setup.pact2modes);
    LoadMatrixFromKey(m_config, files[2], m_setup.modes2pact);
    const std::string pid_file = m_config.GetParam<std::string>(KEY_CFG_EDC_PID_FILTERS);
    if (!pid_file.empty()) {
        std::vector<float> params(static_cast<std::size_t>(m_num_pact) * 10);
        LoadMatrixFromKey(m_config, files[3], params);
        const bool copied = fyrcore::PidFilterCopy(m_setup.sampling_period, 0.0f, params, m_setup.pid_filters);
        if (!KOP_ASSERT(copied) || !KOP_ASSERT(m_setup.pid_filters.size() == static_cast<std::size_t>(m_num_pact))) {
            KOP_THROW("PID-FILTERS from " + pid_file + " not applied: sampling period " +
                      std::to_string(m_setup.sampling_period) + " s.");
        }
    }
    LoadMatrixFromKey(m_config, files[4], m_setup.t1);
}

// Each listed mode is stored in the worker whose slice [offset, offset + size) contains it, at the
// mode's index local to that slice. With offsets {0, 4, 7} and sizes {4, 3, 3}, mode 5 sets
// flags[1][1]. The flags are set before the fault is checked, so modes placed before a reported
// fault stay set. `any` ends true only if at least one mode was placed.
void DataEdc::ParseModesConfig(const std::string& key, std::vector<std::vector<bool>>& flags, bool& any) {
    M1_LOG_ENTRY(GetLogger());
    any = false;
    const ModeList list = ReadModeList(m_config.GetParam<std::string>(key), m_num_pact);
    for (const int mode : list.modes) {
        for (std::size_t i = 0; i < m_setup.worker_offsets.size() && i < flags.size(); ++i) {
            const int offset = m_setup.worker_offsets[i];
            if (offset <= mode && mode < offset + m_setup.worker_sizes[i]) {
                flags[i][static_cast<std::size_t>(mode - offset)] = true;
                any = true;
                break;
            }
        }
    }
    // The two number faults throw the same standard exception types that std::stoi throws. An
    // out-of-range mode is logged and then thrown with the valid range.
    switch (list.fault) {
        case ModeList::Fault::NONE:
            return;
        case ModeList::Fault::NOT_A_NUMBER:
            throw std::invalid_argument("stoi");
        case ModeList::Fault::OUTSIDE_INT:
            throw std::out_of_range("stoi");
        case ModeList::Fault::OUT_OF_RANGE: {
            const std::string message =
                "Mode " + std::to_string(list.bad) + " is out of range [0.." + std::to_string(m_num_pact - 1) + "]";
            LOG4CPLUS_ERROR(GetLogger(), message);
            KOP_THROW(message);
        }
    }
}

// Matrices are row-major with `cols` columns, and a worker's rows are contiguous. Offset 4, size 3
// and cols 10 give elements 40 to 69. An unknown worker index makes at() throw std::out_of_range.
std::span<const float> DataEdc::Rows(const std::vector<float>& matrix, int cols, int worker) const {
    const auto w = static_cast<std::size_t>(worker);
    const auto first = static_cast<std::size_t>(m_setup.worker_offsets.at(w)) * static_cast<std::size_t>(cols);
    const auto count = static_cast<std::size_t>(m_setup.worker_sizes.at(w)) * static_cast<std::size_t>(cols);
    return std::span<const float>(matrix).subspan(first, count);
}

std::span<const float> DataEdc::P2EdcRows(int worker) const { return Rows(m_setup.p2edc, m_num_es, worker); }

std::span<const float> DataEdc::Pact2ModesRows(int worker) const {
    return Rows(m_setup.pact2modes, m_num_pact, worker);
}

// Returns a pointer to the worker's first column in row 0; the caller steps by num_pact to reach
// each later row. Throws unless the matrix is fully square and the slice lies inside it.
const float* DataEdc::Modes2PactColumns(int worker) const {
    const auto w = static_cast<std::size_t>(worker);
    const auto offset = static_cast<std::size_t>(m_setup.worker_offsets.at(w));
    const auto size = static_cast<std::size_t>(m_setup.worker_sizes.at(w));
    const auto pact = static_cast<std::size_t>(m_num_pact);
    if (m_setup.modes2pact.size() < pact * pact || offset + size > pact) {
        KOP_THROW("MODES2PACT holds no columns of worker " + std::to_string(worker));
    }
    return m_setup.modes2pact.data() + offset;
}

std::vector<float> DataEdc::GetP2EdcSubmatrix(int worker) const {
    const auto rows = P2EdcRows(worker);
    return std::vector<float>(rows.begin(), rows.end());
}

std::vector<float> DataEdc::GetPact2ModesSubmatrix(int worker) const {
    const auto rows = Pact2ModesRows(worker);
    return std::vector<float>(rows.begin(), rows.end());
}

// Copies the worker's columns from every row into a num_pact x size row-major matrix. With pact
// 10, offset 4 and size 3, row r contributes elements r*10+4 to r*10+6.
std::vector<float> DataEdc::GetModes2PactSubmatrix(int worker) const {
    const auto w = static_cast<std::size_t>(worker);
    const auto offset = static_cast<std::size_t>(m_setup.worker_offsets.at(w));
    const auto size = static_cast<std::size_t>(m_setup.worker_sizes.at(w));
    const auto pact = static_cast<std::size_t>(m_num_pact);
    std::vector<float> out;
    out.reserve(pact * size);
    for (std::size_t row = 0; row < pact; ++row) {
        const auto begin = m_setup.modes2pact.begin() + static_cast<std::ptrdiff_t>(row * pact + offset);
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(size));
    }
    return out;
}

// Each record block must hold at least m_num_es floats.
void DataEdc::CopyEsBlocks(const EsRecord& record) {
    const auto bytes = sizeof(float) * static_cast<std::size_t>(m_num_es);
    std::memcpy(m_buffers.es_piston.data(), record.piston, bytes);
    std::memcpy(m_buffers.es_shear.data(), record.shear, bytes);
    std::memcpy(m_buffers.es_gap.data(), record.gap, bytes);
}

void DataEdc::CopyEsMeasFromReplay(const EsRecord& record) {
    CopyEsBlocks(record);
    m_buffers.es_timestamp = record.timestamp;
    m_buffers.es_sample_number = record.sample_number;
}

// Reader side of the stamp protocol. A zero stamp means a write is in progress. A stamp that
// changed during the copy means the data may be mixed, so the sample is rejected. On rejection the
// local piston, shear and gap vectors may already hold the new data, while the timestamp and
// sample number keep their previous values.
bool DataEdc::CopyEsMeasFromShm(const EsRecord* record) {
    if (record == nullptr) return false;
    const double stamp = norvel::LoadStampAcquire(record->timestamp);
    if (stamp == 0.0) return false;  // being rewritten since it was selected
    const std::uint64_t number = record->sample_number;
    CopyEsBlocks(*record);
    if (!norvel::StampUnchanged(record->timestamp, stamp)) {
        LOG4CPLUS_DEBUG(GetLogger(), "ES sample " << stamp << " was rewritten while being copied, not used.");
        return false;
    }
    m_buffers.es_timestamp = stamp;
    m_buffers.es_sample_number = number;
    return true;
}

// Computes piston += shear * T1[2i] + gap * T1[2i+1]. With piston 3, shear 2, gap 1 and T1 pair
// {0.5, -1}, the result is 3 + 1 - 1 = 3.
void DataEdc::ApplyEsConditioning() {
    const float* t1 = m_setup.t1.data();
    std::vector<float>& piston = m_buffers.es_piston;
    const std::vector<float>& shear = m_buffers.es_shear;
    const std::vector<float>& gap = m_buffers.es_gap;
    for (std::size_t i = 0; i < static_cast<std::size_t>(m_num_es); ++i) {
        piston[i] = shear[i] * t1[2 * i] + piston[i] + gap[i] * t1[2 * i + 1];
    }
}

// Starts from the applied shape and merges the figure reference into it; the updated flag takes
// MergeInto's result.
void DataEdc::MergeModesRef(fyrcore::DoubleMap& fig_ref) {
    std::copy(m_buffers.shape_applied.begin(), m_buffers.shape_applied.end(), m_buffers.modes_ref.begin());
    m_buffers.fig_ref_updated = fig_ref.MergeInto(m_buffers.modes_ref);
}

// Never blocks. When a lock is busy, the previous modes stay in place and the copy is retried next
// cycle.
void DataEdc::CopyPdcFdcModes(fyrcore::LazyBuffer& pdc, fyrcore::LazyBuffer& fdc) {
    if (!pdc.TryRead(m_buffers.pdc_modes, m_buffers.pdc_modes_new)) {
        LOG4CPLUS_DEBUG(GetLogger(), "Cannot copy PDC modes (mutex busy), try next time.");
    }
    if (!fdc.TryRead(m_buffers.fdc_modes, m_buffers.fdc_modes_new)) {
        LOG4CPLUS_DEBUG(GetLogger(), "Cannot copy FDC modes (mutex busy), try next time.");
    }
}

// On the first cycle the previous value is the reference itself, so the rate is 0 and nothing is
// limited. With period 0.001, upper limit 100, last value 0 and reference 0.5, the rate is 500, so
// the output becomes 0.1 and the correction -0.4.
void DataEdc::ApplyRateLimiter(bool first) {
    if (!m_setup.rate_limiter_enabled) return;
    const float period = m_setup.sampling_period;
    for (std::size_t i = 0; i < static_cast<std::size_t>(m_num_pact); ++i) {
        const float r = m_buffers.pact_ref[i];
        const float p = first ? r : m_buffers.pact_ref_last[i];
        const float rate = (r - p) / period;
        float limited = r;
        if (rate > m_setup.rate_upper_limit) {
            limited = p + period * m_setup.rate_upper_limit;
        } else if (rate < m_setup.rate_lower_limit) {
            limited = p + period * m_setup.rate_lower_limit;
        }
        m_buffers.pact_ref[i] = limited;
        m_buffers.pact_ref_last[i] = limited;
        m_buffers.rate_limiter_corr[i] = limited - r;
    }
}

// Writer side of the stamp protocol. The stamp is zeroed and fenced before the data is written,
// and the real stamp is stored with release ordering only after the data, so readers see either a
// zero or a changed stamp mid-write. A null record writes nothing.
void DataEdc::CopyPactRefToShm(long long sample_number, double timestamp) {
    norvel::ShmRefRecord* record = m_buffers.pact_ref_shm.GetPtrToWrite();
    if (!KOP_ASSERT(record != nullptr)) return;
    std::atomic_ref<double>(record->timestamp).store(0.0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(record->reference, m_buffers.pact_ref.data(), sizeof(float) * static_cast<std::size_t>(m_num_pact));
    std::copy_n(m_setup.segment_enabled.begin(), m_num_segments, record->segment_enabled);
    record->sample_number = sample_number;
    norvel::StoreStampRelease(record->timestamp, timestamp);
}

// Takes the same mutex as MakeModeRecorders, so the recorders cannot be rebuilt while they are
// saved.
void DataEdc::SaveModesIn(const std::string& file) {
    M1_LOG_ENTRY(GetLogger());
    std::lock_guard<std::mutex> lock(m_mode_recorders_mutex);
    fyrcore::SaveCombinedRecorders(file, ID_MODES_IN, m_mode_recorders.modes_in);
}

void DataEdc::SaveModesOut(const std::string& file) {
    M1_LOG_ENTRY(GetLogger());
    std::lock_guard<std::mutex> lock(m_mode_recorders_mutex);
    fyrcore::SaveCombinedRecorders(file, ID_MODES_OUT, m_mode_recorders.modes_out);
}

}  // namespace m1::fyrctr
