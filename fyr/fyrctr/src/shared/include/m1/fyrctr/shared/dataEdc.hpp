#pragma once

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/loopData.hpp"

#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/pidFilter.hpp"
#include "m1/fyrcore/recorder.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/SHMRef.hpp"

#include <array>
#include <atomic>
#include <cstdint>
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
//
// The state is grouped by the thread that writes it; each group says who
// writes and reads it, and when. A group that one side alone writes has a
// mutable accessor named for that side (BuffersForLoop, ...FromCommand) and one
// const view for every reader; a group that several sides write has one
// mutable accessor. The set-up of a run, which only this class writes, has
// the const view alone.
class DataEdc {
public:
    using EsRecord = norvel::SingleFEMeasType<norvel::FE_TYPES_COLLECT_ES_MEAS>;

    // Set up for a run by Init and Load (some of it also by the constructor
    // and Create, at start-up): on the loop's thread when its activity
    // starts, before it creates the run's workers. For the rest of the run
    // the loop and the workers only read it; the workers' threads start
    // after it is written.
    struct RunSetup {
        // "cfg/edc/num_workers" of the run: every loop and worker takes the
        // count from here.
        int num_workers = 0;
        std::vector<int> worker_sizes;    // modes of each worker's slice
        std::vector<int> worker_offsets;  // first mode of each slice; slices lie end to end
        bool pid_enabled = false;
        bool filter_enabled = false;
        bool rate_limiter_enabled = false;
        float sampling_period = 0.0F;    // seconds
        float rate_upper_limit = 0.0F;   // reference change per second
        float rate_lower_limit = 0.0F;
        // Per worker, per mode of its slice: the mode takes the PDC (FDC) value.
        std::vector<std::vector<bool>> pdc_mode_flags;
        std::vector<std::vector<bool>> fdc_mode_flags;
        bool pdc_modes_configured = false;  // the mode list named at least one mode
        bool fdc_modes_configured = false;
        std::vector<float> pact2modes;  // num_pact x num_pact, row-major
        std::vector<float> p2edc;       // num_pact x num_es
        std::vector<float> modes2pact;  // num_pact x num_pact
        std::vector<float> t1;          // num_es x 2: shear and gap weights
        std::vector<fyrcore::PidFilterContext> pid_filters;  // one per mode; the tasks copy them
        std::array<bool, norvel::NORVEL_NUM_SEGMENTS> segment_enabled{};      // written with every reference
        std::array<bool, norvel::NORVEL_NUM_SEGMENTS> segment_clear_flags{};  // all false
    };

    // Written by the loop's steps in every cycle (sized and zeroed by Init):
    // the loop's thread, and barrier 2's completion, which the last party to
    // arrive runs while the others are held. Real-time: nothing here
    // allocates. The workers read the pistons and their slices of the modes,
    // the PDC/FDC modes and the rate-limiter corrections only while the loop
    // does not write them (pool: between the start and the ready hand-shake;
    // barrier: from barrier 1 to barrier 2); the per-cycle updates of their
    // tasks and the collection of their results are the loop's steps. The
    // four recorders: the loop adds samples; commands start, stop and save
    // them, each recorder synchronising that itself.
    struct LoopBuffers {
        LoopBuffers();

        std::vector<float> es_piston;  // conditioned in place
        std::vector<float> es_shear;
        std::vector<float> es_gap;
        double es_timestamp = 0.0;  // stamps of the copied sample
        std::uint64_t es_sample_number = 0;
        std::vector<float> modes_ref;  // the applied shape with the figure reference over it
        bool fig_ref_updated = false;  // the figure reference's updated flag as last merged
        // The barrier variant's: the mode references its tasks applied in the
        // last cycle and their mode errors, collected slice by slice after
        // barrier 2 (zeros in the pool variant).
        std::vector<float> shape_applied;
        std::vector<float> shape_error;
        std::vector<float> pact_ref;           // combined actuator references
        std::vector<float> pact_ref_last;      // the last reference that left the rate limiter
        std::vector<float> rate_limiter_corr;  // limited minus requested, handed to the tasks next cycle
        std::vector<float> pdc_modes;          // last copies of the PDC and FDC loops' modes
        std::vector<float> fdc_modes;
        bool pdc_modes_new = false;  // the last copy carried its buffer's new-data flag
        bool fdc_modes_new = false;
        norvel::SHMMeas<norvel::FE_TYPES_COLLECT_ES_MEAS> es_meas_shm;
        norvel::SHMRef pact_ref_shm;
        fyrcore::Recorder rec_es_p;
        fyrcore::Recorder rec_es_s;
        fyrcore::Recorder rec_es_g;
        fyrcore::Recorder rec_pact_ref;
    };

    // Written by the workers: worker i's task adds samples to the recorders
    // at index i on its thread. The barrier worker starts and stops its own
    // from the loop's thread; commands save them. Init rebuilds
    // them, under a mutex that saves hold, only when the worker count changed
    // (no run is on then).
    struct ModeRecorders {
        std::vector<fyrcore::Recorder> modes_in;   // "modes-in-<i>"
        std::vector<fyrcore::Recorder> modes_out;  // "modes-out-<i>"
    };

    // Written by commands on the main thread while a run is on, read by the
    // loop every cycle, which hands them to the barrier workers' tasks;
    // atomics, no order between them relied upon. Init clears feed_forward; the recording flags stay.
    struct CommandFlags {
        std::atomic<bool> feed_forward{false};
        std::atomic<bool> rec_active{false};
        std::atomic<bool> rec_loopback{false};
        std::atomic<int> rec_decimation{0};
    };

    explicit DataEdc(Config& config);
    virtual ~DataEdc();
    DataEdc(const DataEdc&) = delete;
    DataEdc& operator=(const DataEdc&) = delete;

    void Create();
    // Throws kop::Exception naming the key for a worker count or slice sizes
    // that the rules of edcRules.hpp refuse for num_pact, or a segment count
    // other than the records'; a mode list fails as ParseModesConfig says.
    void Init();
    void Load();
    // Before a run: the configured matrix files are usable (CheckMatrixFiles)
    // and the shared-memory names the run opens hold no FIFO, directory ...
    void CheckFiles() const;

    // Sets the flag of each mode the list at key names (ReadModeList) in the
    // slice that holds it; any: at least one was set. An entry that is no
    // mode ends the call, the flags of the modes before it set: one that is
    // no whole number throws std::invalid_argument("stoi"), one no int holds
    // std::out_of_range("stoi"), and an int outside the modes the ERROR line
    // and kop::Exception "Mode <m> is out of range [0..<num_pact - 1>]".
    void ParseModesConfig(const std::string& key, std::vector<std::vector<bool>>& flags, bool& any);

    // Counts taken from the configuration at construction; they never change.
    int NumPact() const { return m_num_pact; }
    int NumEs() const { return m_num_es; }

    const RunSetup& Setup() const { return m_setup; }
    // The loop's: during a run its thread, and barrier 2's completion on
    // whichever thread arrives last, write through this accessor; the loop's
    // construction, on the main thread, takes its shared-memory reader from it.
    LoopBuffers& BuffersForLoop() { return m_buffers; }
    // Read by the loop's steps and by the workers (see LoopBuffers).
    const LoopBuffers& Buffers() const { return m_buffers; }
    ModeRecorders& WorkerRecorders() { return m_mode_recorders; }
    const CommandFlags& Commands() const { return m_commands; }

    // The SetFigRef action's feed-forward flag.
    void SetFeedForwardFromCommand(bool on) { m_commands.feed_forward.exchange(on); }
    // StartRec and StopRec: the loop and the barrier workers follow from
    // their next cycle.
    void SetRecordingFromCommand(bool active, bool loopback, int decimation) {
        m_commands.rec_active.exchange(active);
        m_commands.rec_loopback.exchange(loopback);
        m_commands.rec_decimation.exchange(decimation);
    }
    // The loop's recorders "es-p-meas", "es-s-meas", "es-g-meas", "pact-ref",
    // to start and stop.
    std::array<fyrcore::Recorder*, 4> RecordersFromCommand() {
        return {&m_buffers.rec_es_p, &m_buffers.rec_es_s, &m_buffers.rec_es_g, &m_buffers.rec_pact_ref};
    }

    // Rows (or, for MODES2PACT, columns) of the worker's slice; std::out_of_range
    // for a worker that does not exist.
    std::vector<float> GetP2EdcSubmatrix(int worker) const;
    std::vector<float> GetPact2ModesSubmatrix(int worker) const;
    std::vector<float> GetModes2PactSubmatrix(int worker) const;
    // The same rows in place, for a task to copy without a temporary.
    std::span<const float> P2EdcRows(int worker) const;
    std::span<const float> Pact2ModesRows(int worker) const;
    // The first of the worker's MODES2PACT columns; its rows lie NumPact() values apart.
    const float* Modes2PactColumns(int worker) const;

    // Per cycle. False when there is no record, or the front end is rewriting
    // it (stamp 0) or rewrote it while it was being copied: the cycle has no
    // sample then. On success the cycle data's es_timestamp and
    // es_sample_number hold the copied sample's stamps.
    bool CopyEsMeasFromShm(const EsRecord* record);
    // A replayed sample, which nothing else writes: taken whatever its stamp.
    void CopyEsMeasFromReplay(const EsRecord& record);
    // Payload first, then the sample number, then the time stamp (cleared
    // before and set last, with release ordering): a reader that sees the new
    // stamp sees the new references, and one that copies across a rewrite sees
    // the stamp change.
    void CopyPactRefToShm(long long sample_number, double timestamp);
    void CopyPdcFdcModes(fyrcore::LazyBuffer& pdc, fyrcore::LazyBuffer& fdc);
    void MergeModesRef(fyrcore::DoubleMap& fig_ref);
    void ApplyEsConditioning();
    void ApplyRateLimiter(bool first);

    // SaveData of "modes-in" and "modes-out": the per-worker recorders as
    // one table. Waits while Init rebuilds them for another worker count.
    void SaveModesIn(const std::string& file);
    void SaveModesOut(const std::string& file);

private:
    // Steps of Init, in its order.
    void ReadSwitches();
    // Checked before anything is changed, so that a refused configuration
    // leaves the previous run's division as it was.
    void DivideSlices();
    void ResetRateLimiter();
    void ResetMatrices();
    void SelectModes();
    void ResetBuffers();
    void ResetReferenceOutput();
    void SizeRecorders();

    // P2EDC, PACT2MODES, MODES2PACT, PID-FILTERS, T1.
    std::array<MatrixFile, 5> MatrixFiles() const;
    void MakeModeRecorders(int workers);
    std::span<const float> Rows(const std::vector<float>& matrix, int cols, int worker) const;
    // The record's P, S and G blocks into the cycle data.
    void CopyEsBlocks(const EsRecord& record);

    Config& m_config;
    const int m_num_segments;
    const int m_num_pact;
    const int m_num_es;
    RunSetup m_setup;
    LoopBuffers m_buffers;
    ModeRecorders m_mode_recorders;
    CommandFlags m_commands;
    // Held by Init while it rebuilds the modes recorders and by the saves.
    std::mutex m_mode_recorders_mutex;
};

}  // namespace m1::fyrctr
