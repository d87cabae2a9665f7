#pragma once

#include "m1/fyrctr/config/config.hpp"

#include "m1/fyrcore/recorder.hpp"
#include "norvel/SHMMeas.hpp"

#include <array>
#include <vector>

namespace m1::fyrctr {

// What the PDC loop works on: the actuator sample, PACT2PDC, the PDC modes,
// its mapping of "M1PactMeas" and their recorders. The loop's thread calls
// Init and Load at each start and then works on the cycle data; commands
// start, stop and save the recorders.
//
// The state is grouped by the thread that writes it, as in DataEdc: the
// set-up of a run has one const accessor, the cycle data one for the loop.
class DataPdc {
public:
    // Set up by Init and Load on the loop's thread at each start; the loop
    // only reads it for the rest of the run.
    struct RunSetup {
        std::vector<float> pact2pdc;  // num_pact x num_pact: row = mode, column = actuator
    };

    // Written by the loop's thread in every cycle (sized and zeroed by Init).
    // Real-time: nothing here allocates. The measurement object: Init
    // re-opens it, the loop reads it, and while a run is on the shared-memory
    // watch looks at it once a second, which the object synchronises itself.
    // The two recorders: the loop adds samples; commands start, stop and save
    // them, each recorder synchronising that itself.
    struct LoopBuffers {
        LoopBuffers();

        std::vector<float> pact_meas;  // the sample, less the offset in place
        std::vector<float> pdc_modes;
        norvel::SHMMeas<norvel::FE_TYPES_COLLECT_PACT_MEAS> pact_meas_shm;
        fyrcore::Recorder rec_pact_meas;
        fyrcore::Recorder rec_modes_pdc;
    };

    explicit DataPdc(Config& config);
    virtual ~DataPdc();
    DataPdc(const DataPdc&) = delete;
    DataPdc& operator=(const DataPdc&) = delete;

    void Create();
    void Init();
    void Load();
    // Before a run: the configured matrix file is usable (CheckMatrixFiles)
    // and the shared-memory name the run opens holds no FIFO, directory ...
    void CheckFiles() const;

    // Taken from the configuration at construction; it never changes.
    int NumPact() const { return m_num_pact; }

    const RunSetup& Setup() const { return m_setup; }
    // The loop's: its thread writes through this accessor during a run; the
    // loop's construction, on the main thread, takes its shared-memory reader from it.
    LoopBuffers& BuffersForLoop() { return m_buffers; }
    // "pact-meas" and "modes-pdc", to start, stop and save.
    std::array<fyrcore::Recorder*, 2> RecordersFromCommand() {
        return {&m_buffers.rec_pact_meas, &m_buffers.rec_modes_pdc};
    }

private:
    Config& m_config;
    const int m_num_pact;
    RunSetup m_setup;
    LoopBuffers m_buffers;
};

}  // namespace m1::fyrctr
